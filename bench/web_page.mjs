// The playground in headless Chromium: the check, a whole render and the
// time from Play to the worklet's first block of sound, for the examples.
//   node bench/web_page.mjs          (after make web; needs chromium)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from '../web/serve.mjs';
import { findChromium, launch } from '../web/test/browser.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
if (!findChromium()) {
  console.log('page bench: skipped, no chromium');
  process.exit(0);
}
const server = await serve(0);
const { browser, close } = await launch();
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForSelector('body[data-ready]', { timeout: 30000 });
console.log(`the page takes ${await page.evaluate(async () => (await import('./module-file.js')).moduleFile())}`);
console.log('score            check ms   render ms   x real time   Play to sound ms');
for (const name of ['vowel.score', 'demo.score']) {
  const text = fs.readFileSync(path.join(repo, 'examples', name), 'utf8');
  const r = await page.evaluate(async (t, n) => {
    const best = async (k, f) => {
      let m = Infinity;
      for (let i = 0; i < k; ++i) {
        const t0 = performance.now();
        await f();
        m = Math.min(m, performance.now() - t0);
      }
      return m;
    };
    let seconds = 0;
    const check = await best(5, () => edor.check(t, { name: n }));
    const render = await best(3, async () => {
      const r = await edor.render(t, { name: n });
      seconds = r.channels[0].length / r.sampleRate;
    });
    // From the call to the first block the worklet rendered.
    const play = await best(3, async () => {
      const p = await edor.play(t, { name: n, captureFrames: 128 });
      await p.captured;
      await edor.stop();
    });
    return { check, render, speed: (seconds * 1000) / render, play };
  }, text, name);
  console.log(`${name.padEnd(16)} ${r.check.toFixed(0).padStart(8)} ${r.render.toFixed(0).padStart(11)} ` +
    `${r.speed.toFixed(1).padStart(13)} ${r.play.toFixed(0).padStart(18)}`);
}
await close();
server.close();
