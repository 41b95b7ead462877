// The playground in headless Chromium: each example's Render downloads the
// samples of edor render, errors (the object's too) sit on their lines, play
// equals render, a sound file of the user's loads, the pictures are drawn
// (the fogs' one fog for fog), the keys, the share link, stale results and
// a missing module; and screenshots at desktop and phone sizes for a person
// to look at (EDOR_SCREENSHOTS, default web/screenshots/).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { serve } from '../serve.mjs';
import { findChromium, launch } from './browser.mjs';
import { examples, nativeCheck, nativeRender, repo, tempDir, testSound, writeFloatWav } from './native.mjs';

const chromium = findChromium();
if (!chromium) {
  test('browser tests', (t) => t.skip('no chromium on PATH and no EDOR_CHROMIUM'));
} else {
  const dir = tempDir();
  const server = await serve(0);
  const { browser, close } = await launch();
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewport({ width: 1280, height: 1100 });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]', { timeout: 30000 });
  test.after(async () => {
    await close();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const setScore = (text) =>
    page.$eval('#score', (el, t) => {
      el.value = t;
      el.dispatchEvent(new Event('input'));
    }, text);

  // Clicks Render and digests the WAV the download link offers.
  async function renderAndDownload() {
    await page.$eval('#status', (el) => (el.textContent = ''));
    await page.click('#render');
    await page.waitForFunction(() => /^(Rendered|Not rendered)/.test(document.getElementById('status').textContent), { timeout: 60000 });
    return page.evaluate(async () => {
      const link = document.getElementById('download');
      if (link.hidden) return null;
      const bytes = await (await fetch(link.href)).arrayBuffer();
      const v = new DataView(bytes);
      for (let p = 12; p + 8 <= bytes.byteLength; p += 8 + v.getUint32(p + 4, true)) {
        const id = String.fromCharCode(...new Uint8Array(bytes, p, 4));
        if (id === 'data') {
          const d = await crypto.subtle.digest('SHA-256', bytes.slice(p + 8, p + 8 + v.getUint32(p + 4, true)));
          return { name: link.download, digest: [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('') };
        }
      }
      return null;
    });
  }

  // Pixels of a PNG screenshot brighter than the canvases' background.
  const litPixels = (png) =>
    page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(image.width, image.height);
      const g = c.getContext('2d');
      g.drawImage(image, 0, 0);
      const d = g.getImageData(0, 0, image.width, image.height).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 3 * 0x30) ++lit;
      return lit / (image.width * image.height);
    }, Buffer.from(png).toString('base64'));

  test('the spectrogram is blank before a render and drawn after one', async () => {
    const canvas = await page.$('#spectrogram');
    assert.equal(await litPixels(await canvas.screenshot()), 0);
    await page.select('#example', 'vowel.score');
    await renderAndDownload();
    const shot = await page.screenshot({ fullPage: true });
    fs.writeFileSync(path.join(dir, 'page.png'), shot);
    assert.ok((await litPixels(await canvas.screenshot())) > 0.05, 'the spectrogram shows almost nothing');
    assert.ok((await litPixels(await (await page.$('#wave')).screenshot())) > 0.05, 'the waveform shows almost nothing');
  });

  test('each example renders and downloads the samples of edor render', async () => {
    for (const name of examples) {
      await page.select('#example', name);
      await page.waitForFunction((n) => document.getElementById('score').value.length > 0 &&
        document.getElementById('example').value === n, {}, name);
      const got = await renderAndDownload();
      const want = nativeRender(path.join(repo, 'examples', name));
      assert.equal(want.status, 0, want.stderr);
      assert.deepEqual(got, { name: name.replace(/\.score$/, '.wav'), digest: want.digest }, name);
    }
  });

  test('errors of a score are marked on their lines with the messages of edor render', async () => {
    const text = '0 edor bang\n\nx y\n100 nobody bang\n# a comment\n200 edor sig 0 x\n300 edor bang\n';
    const file = path.join(dir, 'score');
    fs.writeFileSync(file, text);
    const native = nativeRender(file);
    assert.equal(native.status, 2);
    await page.select('#example', '');
    await setScore(text);
    await page.waitForFunction(() => document.querySelectorAll('#errors li').length > 0, { timeout: 10000 });
    const shown = await page.$$eval('#errors li', (lis) => lis.map((li) => [Number(li.dataset.line), li.textContent]));
    const marked = await page.$$eval('#gutter .bad', (s) => s.map((e) => Number(e.textContent)));
    const want = native.stderr.trim().split('\n').map((l) => {
      const [, line, message] = /^[^:]+:(\d+): (.*)$/.exec(l);
      return [Number(line), `line ${line}: ${message}`];
    });
    assert.deepEqual(shown, want);
    assert.deepEqual(marked, [3, 4, 6]);
    assert.equal(await renderAndDownload(), null);
    await setScore('0 edor bang\n');
    await page.waitForFunction(() => document.querySelectorAll('#errors li').length === 0, { timeout: 10000 });
    assert.equal(await page.$$eval('#gutter .bad', (s) => s.length), 0);
  });

  test('a second of play through the worklet equals the render', async () => {
    for (const name of ['vowel.score', 'cube.score']) {
      const text = fs.readFileSync(path.join(repo, 'examples', name), 'utf8');
      const got = await page.evaluate(async (t, n) => {
        const p = await edor.play(t, { name: n, captureFrames: 44100 });
        const captured = await p.captured;
        await edor.stop();
        return { channels: p.channels, frames: captured[0].length, digest: await edor.digest(captured) };
      }, text, name);
      const want = nativeRender(path.join(repo, 'examples', name), ['--seconds', '1']);
      assert.deepEqual(got, { channels: want.channels, frames: 44100, digest: want.digest }, name);
    }
  });

  test('Play shows the level and the console, Stop stops', async () => {
    await page.select('#example', 'texture.score');
    await page.waitForFunction(() => document.getElementById('example').value === 'texture.score');
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('level').value > 0, { timeout: 10000 });
    assert.match(await page.$eval('#fogs', (e) => e.textContent), /^\d+ fogs$/);
    await page.waitForFunction(() => document.getElementById('console').textContent.includes('dir.edor~ version'));
    await page.focus('#stop');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !window.edor.playing() && document.getElementById('status').textContent === 'Stopped.');
  });

  test('a sound file of the user\'s loads and renders as the same file does natively', async () => {
    const wav = path.join(dir, 'take.wav');
    writeFloatWav(wav, testSound(), 44100);
    const text = 'buffer sample1 take.wav\n0 edor sig 0 12\n0 edor transp 0.7\n0 edor env 120 1 4 1 1\n1500 edor sig 0 0\n';
    const score = path.join(dir, 'take.score');
    fs.writeFileSync(score, text);
    await page.select('#example', '');
    await setScore(text);
    await (await page.$('#sound')).uploadFile(wav);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Loaded take.wav'), { timeout: 10000 });
    assert.match(await page.$eval('#status', (e) => e.textContent), /2 channel\(s\), 0\.50 s at 44100 Hz/);
    const got = await renderAndDownload();
    const want = nativeRender(score);
    assert.equal(want.status, 0, want.stderr);
    assert.equal(got?.digest, want.digest);
  });

  test('a MIDI file dropped on the page plays through the score as edor render --midi plays it', async () => {
    const score = path.join(repo, 'examples', 'tenor.score');
    const mid = path.join(repo, 'examples', 'tenor.mid');
    await page.select('#example', 'tenor.score');
    await page.waitForFunction(() => document.getElementById('score').value.includes('midi mono'));
    const alone = await renderAndDownload();
    await page.evaluate((bytes) => {
      const t = new DataTransfer();
      t.items.add(new File([Uint8Array.from(bytes)], 'tenor.mid', { type: 'audio/midi' }));
      document.getElementById('score').dispatchEvent(new DragEvent('drop', { dataTransfer: t, bubbles: true, cancelable: true }));
    }, [...fs.readFileSync(mid)]);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Loaded tenor.mid'), { timeout: 10000 });
    assert.equal(await page.$eval('#download', (e) => e.hidden), true, 'the render without it is gone');
    const got = await renderAndDownload();
    const want = nativeRender(score, ['--midi', mid]);
    assert.equal(want.status, 0, want.stderr);
    assert.equal(got?.digest, want.digest);
    assert.notEqual(got?.digest, alone?.digest);
    // Played through the worklet too: its first second is the render's.
    const frames = 44100;
    const played = await page.evaluate(async (text, n) => {
      const p = await window.edor.play(text, { name: 'tenor.score', captureFrames: n });
      const c = await p.captured;
      await window.edor.stop();
      return window.edor.digest(c);
    }, fs.readFileSync(score, 'utf8'), frames);
    const whole = await page.evaluate(async (text, n) => {
      const r = await window.edor.render(text, { name: 'tenor.score' });
      return window.edor.digest(r.channels.map((c) => c.subarray(0, n)));
    }, fs.readFileSync(score, 'utf8'), frames);
    assert.equal(played, whole);
    // No MIDI file lets the score play alone; a bad file is refused whole, named.
    await page.click('#no-midi');
    await page.waitForFunction(() => document.getElementById('no-midi').hidden);
    assert.equal((await renderAndDownload())?.digest, alone?.digest);
    await page.evaluate(() => {
      const t = new DataTransfer();
      t.items.add(new File([new Uint8Array([0x4d, 0x54, 0x68, 0x64])], 'cut.mid'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: t, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Could not load cut.mid: cut.mid: '), { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.edor.midiFile()), null);
  });

  test('the object\'s errors are marked on their lines as edor check lists them', async () => {
    const text = '0 edor sig 0 30\n2000 edor trasnp 0.5\n100 edor env -5 1 2 3\n200 edor transp banana\n3000 end\n';
    const file = path.join(dir, 'score');
    fs.writeFileSync(file, text);
    await page.select('#example', '');
    await setScore(text);
    await page.waitForFunction(() => document.querySelectorAll('#errors li').length >= 3, { timeout: 10000 });
    const shown = await page.$$eval('#errors li', (lis) => lis.map((li) => [Number(li.dataset.line), li.textContent]));
    // Lines of no score line (the pool's reports, the refused starts) stand as they are.
    const want = nativeCheck(file).map((l) => {
      const m = /^[^:]+:(\d+)(?::)? (.*)$/.exec(l);
      return m ? [Number(m[1]), `line ${m[1]}: ${m[2]}`] : [0, l.split(file).join('score')];
    });
    assert.deepEqual(shown, want);
    assert.ok(shown.some(([, m]) => m.includes('(did you mean "transp"?)')));
    assert.deepEqual(await page.$$eval('#gutter .bad', (s) => s.map((e) => Number(e.textContent)).sort()), [2, 3, 4]);
  });

  test('the fogs\' picture draws every fog the render started', async () => {
    for (const name of ['vowel.score', 'cube.score']) {
      await page.select('#example', name);
      await page.waitForFunction((n) => document.getElementById('example').value === n, {}, name);
      await renderAndDownload();
      const started = Number(/(\d+) fogs/.exec(await page.$eval('#status', (e) => e.textContent))[1]);
      const text = fs.readFileSync(path.join(repo, 'examples', name), 'utf8');
      const direct = await page.evaluate(async (t, n) => (await edor.render(t, { name: n })).fogsStarted, text, name);
      assert.equal(started, direct, name);
      assert.equal(Number(await page.evaluate(() => document.body.dataset.grains)), started, name);
      assert.ok((await litPixels(await (await page.$('#grains')).screenshot())) > 0.02, name);
    }
  });

  test('results go when they no longer match the score', async () => {
    await page.select('#example', 'vowel.score');
    await page.waitForFunction(() => document.getElementById('example').value === 'vowel.score');
    assert.notEqual(await renderAndDownload(), null);
    // An edit: no download, no pictures, and the score is the user's own now.
    await page.type('#score', ' ');
    assert.equal(await page.$eval('#download', (a) => a.hidden), true);
    assert.equal(await page.evaluate(() => document.body.dataset.grains), '0');
    assert.equal(await litPixels(await (await page.$('#wave')).screenshot()), 0);
    assert.equal(await page.$eval('#example', (s) => s.value), '');
    // A failed render after a good one leaves nothing of the good one.
    await setScore('0 edor bang\n');
    assert.notEqual(await renderAndDownload(), null);
    await setScore('0 edor bang\nx y\n');
    assert.equal(await renderAndDownload(), null);
    assert.equal(await litPixels(await (await page.$('#spectrogram')).screenshot()), 0);
  });

  test('Ctrl+Enter and Cmd+Enter play, Escape stops; a refused Play starts no audio', async () => {
    for (const key of ['Control', 'Meta']) {
      await page.select('#example', 'texture.score');
      await page.waitForFunction(() => document.getElementById('example').value === 'texture.score');
      await page.focus('#score');
      await page.keyboard.down(key);
      await page.keyboard.press('Enter');
      await page.keyboard.up(key);
      await page.waitForFunction(() => window.edor.playing() && document.getElementById('status').textContent.startsWith('Playing'), { timeout: 10000 });
      // While it plays, the fogs are drawn as they start.
      await page.waitForFunction(() => Number(document.body.dataset.grains) > 0, { timeout: 10000 });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !window.edor.playing() && document.getElementById('status').textContent === 'Stopped.');
    }
    await setScore('0 edor bang\nx y\n');
    const made = await page.evaluate(async () => {
      let count = 0;
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(...a) {
          super(...a);
          ++count;
        }
      };
      document.getElementById('play').click();
      // The check runs in the worker first; on a busy machine it takes a while.
      for (let waited = 0; waited < 20000 && !/^Not playing/.test(document.getElementById('status').textContent); waited += 50)
        await new Promise((r) => setTimeout(r, 50));
      window.AudioContext = Real;
      return { count, playing: window.edor.playing(), status: document.getElementById('status').textContent };
    });
    assert.deepEqual(made, { count: 0, playing: false, status: 'Not playing: 1 error(s) in the score.' });
  });

  test('a shared link opens the page with the score', async () => {
    const text = '# shared: ünïcode & <tags>\n0 edor sig 0 30\n1000 edor transp 1.5\n2000 end\n';
    await page.select('#example', '');
    await setScore(text);
    await page.click('#share');
    await page.waitForFunction(() => location.hash.startsWith('#score='));
    const link = await page.evaluate(() => location.href);
    const other = await browser.newPage();
    await other.goto(link);
    await other.waitForSelector('body[data-ready]', { timeout: 30000 });
    assert.equal(await other.$eval('#score', (el) => el.value), text);
    assert.equal(await other.$eval('#example', (el) => el.value), '');
    // A link that holds no score, or far too much of one, says so and opens the first example.
    const bomb = await page.evaluate(async () => {
      const stream = new Blob([new Uint8Array(4 << 20)]).stream().pipeThrough(new CompressionStream('deflate-raw'));
      const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
      let bin = '';
      for (const b of bytes) bin += String.fromCharCode(b);
      return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    });
    for (const hash of ['#score=AAAA-not-deflate', '#score=' + bomb]) {
      await other.goto(link.replace(/#.*$/, '') + '?' + hash.length + hash);
      await other.waitForSelector('body[data-ready]', { timeout: 30000 });
      assert.equal(await other.$eval('#example', (el) => el.value), 'vowel.score', hash.slice(0, 30));
    }
    await other.close();
  });

  test('the docs are linked and served', async () => {
    const links = await page.$$eval('header a', (as) => as.map((a) => a.href));
    for (const href of links) {
      const r = await page.evaluate(async (h) => {
        const res = await fetch(h);
        return { ok: res.ok, text: (await res.text()).slice(0, 200) };
      }, href);
      assert.ok(r.ok && r.text.startsWith('#'), href);
    }
  });

  test('a score typed while an example is still coming stays', async () => {
    const other = await browser.newPage();
    try {
      // The example's text held back until the test lets it come.
      await other.evaluateOnNewDocument(() => {
        const real = window.fetch;
        let release;
        const held = new Promise((r) => (release = r));
        window.releaseExample = release;
        window.fetch = async (url, ...rest) => {
          const response = await real(url, ...rest);
          if (String(url).endsWith('examples/demo.score')) {
            await held;
            window.exampleCame = true;
          }
          return response;
        };
      });
      await other.goto(`http://127.0.0.1:${server.address().port}/`);
      await other.waitForSelector('body[data-ready]', { timeout: 30000 });
      await other.select('#example', 'demo.score');
      await other.$eval('#score', (el) => {
        el.value = '0 edor sig 0 5\n';
        el.dispatchEvent(new Event('input'));
      });
      await other.evaluate(() => window.releaseExample());
      await other.waitForFunction(() => window.exampleCame);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await other.$eval('#score', (el) => el.value), '0 edor sig 0 5\n');
    } finally {
      await other.close();
    }
  });

  test('without the module the page says so', async () => {
    const other = await browser.newPage();
    await other.setRequestInterception(true);
    other.on('request', (r) => (/\/gen\/edor(-fma)?\.wasm$/.test(r.url()) ? r.respond({ status: 404, body: 'no' }) : r.continue()));
    await other.goto(`http://127.0.0.1:${server.address().port}/`);
    await other.waitForFunction(() => !document.getElementById('missing').hidden, { timeout: 10000 });
    assert.match(await other.$eval('#missing', (e) => e.textContent), /make web/);
    await other.close();
  });

  test('screenshots at desktop and phone sizes', async () => {
    const folder = process.env.EDOR_SCREENSHOTS || path.join(repo, 'web', 'screenshots');
    fs.mkdirSync(folder, { recursive: true });
    for (const [name, viewport] of [
      ['desktop', { width: 1280, height: 900 }],
      ['phone', { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
    ]) {
      const other = await browser.newPage();
      await other.setViewport(viewport);
      await other.goto(`http://127.0.0.1:${server.address().port}/`);
      await other.waitForSelector('body[data-ready]', { timeout: 30000 });
      await other.select('#example', 'demo.score');
      await other.waitForFunction(() => document.getElementById('example').value === 'demo.score');
      await other.click('#render');
      await other.waitForFunction(() => document.getElementById('status').textContent.startsWith('Rendered'), { timeout: 60000 });
      fs.writeFileSync(path.join(folder, `${name}.png`), await other.screenshot({ fullPage: true }));
      // Loosely: every picture is tall enough to read on its screen.
      const heights = await other.$$eval('.views canvas', (cs) => cs.map((c) => c.clientHeight));
      assert.ok(heights.every((h) => h >= 120), `${name}: ${heights}`);
      await other.close();
    }
  });

  test('console lines name the score the user sees, at a rounded time', async () => {
    await page.select('#example', 'vowel.score');
    await page.waitForFunction(() => document.getElementById('example').value === 'vowel.score');
    await setScore('0.123456 edor nonsense\n0 edor usedfogs\n');
    await renderAndDownload();
    const text = await page.$eval('#console', (e) => e.textContent);
    assert.match(text, /^score:1 \(0\.1 ms, edor\): dir\.edor~: doesn't understand "nonsense"$/m);
    assert.doesNotMatch(text, /vowel\.score/);
  });

  test('the page raised no error', () => {
    assert.deepEqual(problems, []);
  });
}
