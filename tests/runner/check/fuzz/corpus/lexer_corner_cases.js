1 let i = 0;
i++ / 2;
const t = `a${ { k: `b${i}` } }c`;
const r = /[/]x/gi; const s = 'a\
b';
