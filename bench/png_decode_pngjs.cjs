// Times pngjs (PNG.sync.read, the JavaScript decoder users of Node pick) on the same screenshots as
// png_decode_bench, so the two figures can be set side by side.
// usage: NODE_PATH=<folder holding node_modules/pngjs> node bench/png_decode_pngjs.cjs [files...]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');

const files = process.argv.length > 2
  ? process.argv.slice(2)
  : ['png_screenshot_login.png', 'png_screenshot_filled.png'].map((name) => path.join(__dirname, 'data', name));
const warmup = 50;
const runs = Number(process.env.BENCH_RUNS || 500);
for (const file of files) {
  const bytes = fs.readFileSync(file);
  for (let i = 0; i < warmup; i++) PNG.sync.read(bytes);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const image = PNG.sync.read(bytes);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (image.data.length !== image.width * image.height * 4) process.exit(2);
  }
  times.sort((a, b) => a - b);
  const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
  console.log(`pngjs ${path.basename(file)}: mean ${mean.toFixed(3)} ms, median ${times[times.length >> 1].toFixed(3)} ms per decode (${runs} runs)`);
}
