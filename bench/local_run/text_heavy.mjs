// Serves a text-heavy page on 127.0.0.1 for bench/local_run/text_heavy.toml:
//   node bench/local_run/text_heavy.mjs PORT
// The page is what a QA team's run meets on a report or a knowledge-base page: a long article
// (about 400 KB of text in paragraphs, in ten parts under headings), an order table of 400 rows, a list of 200
// links and a sign-in form. It is made from a fixed seed, so every run and every build meets the
// same bytes, and it is made here rather than kept in the tree because it is 500 KB.
import { createServer } from 'node:http';

const port = Number(process.argv[2] || 18741);

// A small linear congruential generator: the same page on every machine, no dependency.
let seed = 20240611;
const next = (n) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 8) % n;
};
const words = ('the of and to in is that for it as with was on be by this are from at or an which have not ' +
  'report quarter field team service customer order delivery warehouse region north south east west ' +
  'supplier contract schedule review budget forecast measure result growth decline steady season ' +
  'shipment invoice account payment credit balance margin revenue expense capacity staff shift ' +
  'training safety audit quality standard process improvement project milestone planning release ' +
  'feedback survey response rate average median total share market product line category price ' +
  'discount return refund complaint resolution ticket queue backlog priority owner manager lead ' +
  'morning evening weekly monthly yearly early late before after during between across within').split(' ');
const sentence = () => {
  const n = 8 + next(14);
  const picked = Array.from({ length: n }, () => words[next(words.length)]);
  picked[0] = picked[0][0].toUpperCase() + picked[0].slice(1);
  return picked.join(' ') + (next(9) === 0 ? ', ' + next(1000) + ' units.' : '.');
};
const paragraph = () => Array.from({ length: 3 + next(4) }, sentence).join(' ');

// Ten parts of about 40 KB each: one element's text is read up to its first 65,536 characters, so
// the test reads the whole article part by part, as a test of such a page does.
const article = [];
const parts = 10;
let sections = 0;
for (let part = 1; part <= parts; ++part) {
  article.push(`<section id="part-${part}"><h2>Part ${part}: ${words[next(words.length)]} ${words[next(words.length)]}</h2>`);
  for (let size = 0; size < 40_000;) {
    ++sections;
    article.push(`<h3 id="section-${sections}">Section ${sections}: ${words[next(words.length)]}</h3>`);
    for (let i = 0; i < 4; ++i) {
      const text = paragraph();
      size += text.length;
      article.push(`<p>${text}</p>`);
    }
  }
  article.push('</section>');
}

const statuses = ['shipped', 'pending', 'delivered', 'returned', 'on hold'];
const customers = ['Ada Lovelace', 'Grace Hopper', 'Alan Turing', 'Edsger Dijkstra', 'Barbara Liskov', 'Donald Knuth'];
const rows = [];
for (let i = 1; i <= 400; ++i) {
  const price = (5 + next(50000) / 100).toFixed(2);
  rows.push(`<tr><td>${10000 + i}</td><td>${customers[next(customers.length)]}</td>` +
    `<td>${words[next(words.length)]} ${words[next(words.length)]}</td><td>€${price}</td>` +
    `<td>${statuses[next(statuses.length)]}</td></tr>`);
}

const links = [];
for (let i = 1; i <= 200; ++i) {
  links.push(`<li><a href="#section-${1 + ((i - 1) % sections)}">Related note ${i}: ${words[next(words.length)]}</a></li>`);
}

const page = `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Quarterly field report</title></head>
<body>
<header><h1>Quarterly field report</h1><p id="intro">Prepared by the operations team for the regional leads.</p></header>
<form id="sign-in">
  <label for="user">User</label> <input id="user" name="user" autocomplete="username">
  <label for="password">Password</label> <input id="password" name="password" type="password" autocomplete="current-password">
  <button type="submit">Sign in</button>
  <p id="status" role="status"></p>
</form>
<nav><ul id="links">
${links.join('\n')}
</ul></nav>
<article id="article">
${article.join('\n')}
</article>
<section><h2>Orders</h2><p id="row-count">${rows.length} orders</p>
<table id="orders"><thead><tr><th>Order</th><th>Customer</th><th>Item</th><th>Price</th><th>Status</th></tr></thead>
<tbody>
${rows.join('\n')}
</tbody></table></section>
<script>
  // The page never shows what was typed into the password field, as a real sign-in form does.
  document.getElementById('sign-in').addEventListener('submit', (event) => {
    event.preventDefault();
    const typed = document.getElementById('password').value.length > 0;
    document.getElementById('status').textContent =
      typed ? 'Signed in as ' + document.getElementById('user').value : 'Enter your password';
  });
</script>
</body>
</html>
`;

createServer((request, response) => {
  if (new URL(request.url, 'http://x').pathname !== '/') {
    return response.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
  }
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
}).listen(port, '127.0.0.1', () => console.log(`text-heavy page on http://127.0.0.1:${port}/ (${page.length} bytes)`));
