0 const page = {}; page.goto('x'); function f(driver) { driver.get(); cy.visit('/'); }
console.error('x'); console.log('y'); setTimeout(() => {}, 1); globalThis.x = import('m');
let params = {}; params.other; app.assert(1, 'm'); app.assert({ a: 1 }); app.softAssert(2);
