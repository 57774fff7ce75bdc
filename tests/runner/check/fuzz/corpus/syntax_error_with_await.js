3 await fetch('/x');
let x = ;
async function f() { await g(); }
