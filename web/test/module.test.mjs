// The WebAssembly module alone, in Node, against the native command: the
// same score gives the same samples, the same errors, and live play in
// blocks gives the samples of a whole render.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { instantiate, moduleFile } from '../edor-core.js';
import {
  examples, interleaved, nativeCheck, nativeRender, repo, sha256, soakScore, tempDir, testSound, writeFloatWav,
} from './native.mjs';

// EDOR_WASM names the build under test; by default the one this engine takes.
const wasm = new WebAssembly.Module(fs.readFileSync(path.join(repo, 'web', 'gen', process.env.EDOR_WASM || moduleFile())));
const edor = await instantiate(wasm);
const dir = tempDir();
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function webRender(file, options = {}) {
  const r = edor.render(fs.readFileSync(file, 'utf8'), { name: path.basename(file), ...options });
  return { ...r, digest: r.channels.length ? sha256(interleaved(r.channels)) : null };
}

function assertSameRender(file, nativeArgs = [], options = {}) {
  const n = nativeRender(file, nativeArgs);
  assert.equal(n.status, 0, n.stderr);
  const w = webRender(file, options);
  assert.deepEqual(w.errors, []);
  assert.equal(w.failure, '');
  assert.equal(w.channels.length, n.channels);
  assert.equal(w.channels[0].length, n.frames);
  assert.equal(w.digest, n.digest, 'samples differ from edor render');
}

test('every example renders to the samples of edor render', () => {
  for (const name of examples) assertSameRender(path.join(repo, 'examples', name));
});

test('the rate and vector size reach the engine', () => {
  const vowel = path.join(repo, 'examples', 'vowel.score');
  for (const [sampleRate, vectorSize] of [[48000, 128], [22050, 1], [96000, 512]])
    assertSameRender(vowel, ['--sr', String(sampleRate), '--vs', String(vectorSize)], { sampleRate, vectorSize });
});

test('the soak test\'s random score renders to the samples of edor render', (t) => {
  const soak = soakScore(dir);
  if (!soak) return t.skip('test_cli is not built');
  assertSameRender(soak);
});

test('a sound handed in by name plays as the same file does natively', () => {
  const channels = testSound();
  writeFloatWav(path.join(dir, 'take.wav'), channels, 44100);
  const score = path.join(dir, 'take.score');
  fs.writeFileSync(score, 'buffer sample1 take.wav\n0 edor sig 0 12\n0 edor transp 0.7\n0 edor env 120 1 4 1 1\n1500 edor sig 0 0\n');
  edor.addSound('take.wav', { sampleRate: 44100, channels });
  try {
    assertSameRender(score);
  } finally {
    edor.removeSound('take.wav');
  }
  const missing = edor.check(fs.readFileSync(score, 'utf8'), 'take.score');
  assert.deepEqual(missing.errors.map((e) => e.line), [1]);
  assert.match(missing.errors[0].message, /take\.wav: cannot read sound file: no sound of that name is loaded/);
});

// Played live in blocks too: the worklet's path.
test('a MIDI file handed in plays through the midi lines as edor render --midi plays it', () => {
  for (const name of ['tenor', 'choir', 'cloud']) {
    const score = path.join(repo, 'examples', name + '.score');
    const mid = path.join(repo, 'examples', name + '.mid');
    edor.setMidi(name + '.mid', fs.readFileSync(mid));
    try {
      assertSameRender(score, ['--midi', mid]);
      const live = playLive(fs.readFileSync(score, 'utf8'), { blocks: [300] });
      assert.equal(sha256(interleaved(live)), webRender(score).digest, name + ': live play differs from the render');
    } finally {
      edor.clearMidi();
    }
  }
  // Without it the score plays alone again; a bad file is refused whole, named.
  assert.notEqual(webRender(path.join(repo, 'examples', 'tenor.score')).digest,
    nativeRender(path.join(repo, 'examples', 'tenor.score'), ['--midi', path.join(repo, 'examples', 'tenor.mid')]).digest);
  assert.throws(() => edor.setMidi('cut.mid', Buffer.from('MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x10\0\x90', 'latin1')),
    /^Error: cut\.mid: track 1 is truncated/);
  assert.throws(() => edor.setMidi('empty.mid', new Uint8Array(0)), /^Error: empty\.mid: /);
});

test('errors of a score are those of edor render, on the same lines', () => {
  const cases = [
    ['unknown statement', '0 edor bang\nx\n'],
    ['bad time and unknown instance', '-5 edor bang\n10 nobody bang\n# fine\n20 edor 12: 3\n'],
    ['bad ramp and bad sine', '0 edor sig 0 x\nbuffer s sine -3 100\nbuffer s noise 10 99\n'],
    ['every line of many', Array.from({ length: 30 }, (_, i) => (i % 3 ? '0 edor bang' : 'oops ' + i)).join('\n')],
  ];
  for (const [what, text] of cases) {
    const file = path.join(dir, 'bad.score');
    fs.writeFileSync(file, text);
    const n = nativeRender(file);
    assert.equal(n.status, 2, what);
    const native = n.stderr.trim().split('\n');
    const checked = edor.check(text, file);
    const refusals = checked.errors.slice(0, checked.refusing).map(({ line, message }) => ({ line, message }));
    assert.deepEqual(refusals.map((e) => `${file}:${e.line}: ${e.message}`), native, what);
    assert.deepEqual(webRender(file).errors, refusals, what);
  }
  assert.deepEqual(edor.check('0 edor bang\n', 'ok.score').errors, []);
});

// Live play: the frames of each block, in blocks of uneven size.
function playLive(text, { sampleRate = 44100, blocks, send = null }) {
  const s = edor.start(text, { sampleRate, vectorSize: 64, name: 'live.score' });
  assert.deepEqual(s.errors, []);
  const channels = Array.from({ length: s.channels }, () => []);
  let done = 0;
  for (let b = 0; !edor.finished(); ++b) {
    if (send && done === send.at) assert.deepEqual(edor.send(send.line), { ok: true });
    const want = blocks[b % blocks.length];
    const n = edor.process(want);
    for (let c = 0; c < s.channels; ++c) channels[c].push(edor.liveChannel(c, n).slice());
    done += n;
  }
  edor.stop();
  return channels.map((parts) => {
    const all = new Float32Array(parts.reduce((k, p) => k + p.length, 0));
    let at = 0;
    for (const p of parts) all.set(p, (at += p.length) - p.length);
    return all;
  });
}

test('live play in blocks of any size gives the samples of a render', () => {
  for (const name of examples) {
    const text = fs.readFileSync(path.join(repo, 'examples', name), 'utf8');
    const whole = edor.render(text, { name: 'live.score' });
    for (const blocks of [[128], [37, 500, 1, 4096]]) {
      const live = playLive(text, { blocks });
      assert.equal(sha256(interleaved(live)), sha256(interleaved(whole.channels)), `${name} in blocks of ${blocks}`);
    }
  }
});

test('a statement sent while playing lands as the same statement of the score does', () => {
  // 32000 Hz and 64-sample vectors: one second is exactly 500 vectors.
  const base = '0 edor sig 0 30\n0 edor env 40 1 8 1 1\n2000 end\n';
  const sent = playLive(base, { sampleRate: 32000, blocks: [128], send: { at: 32000, line: 'edor transp 2.5' } });
  const scored = edor.render(base + '1000 edor transp 2.5\n', { sampleRate: 32000 });
  const plain = edor.render(base, { sampleRate: 32000 });
  assert.equal(sha256(interleaved(sent)), sha256(interleaved(scored.channels)));
  assert.notEqual(sha256(interleaved(sent)), sha256(interleaved(plain.channels)));

  edor.start(base, { sampleRate: 32000 });
  const bad = edor.send('nobody bang');
  assert.equal(bad.ok, false);
  assert.match(bad.error, /unknown instance "nobody"/);
  // The object's refusal comes after the vector the statement landed before.
  for (const [line, refusal] of [['edor trnsp 0.7', /doesn't understand "trnsp"/], ['edor transp 0.7', null]]) {
    assert.deepEqual(edor.send(line), { ok: true });
    assert.equal(edor.sentResult(), null);
    edor.process(128);
    const r = edor.sentResult();
    if (refusal) {
      assert.equal(r.ok, false);
      assert.match(r.error, refusal);
    } else {
      assert.deepEqual(r, { ok: true });
    }
  }
  edor.stop();
});

test('a check finds what edor check finds, each on its line', () => {
  const text = '0 edor sig 0 30\n2000 edor trasnp 0.5\n100 edor env -5 1 2 3\n200 edor transp banana\n3000 end\n';
  const file = path.join(dir, 'object-errors.score');
  fs.writeFileSync(file, text);
  const lines = (f) =>
    edor.check(fs.readFileSync(f, 'utf8'), f).errors.map((e) => {
      if (e.line > 0) assert.ok(e.text.includes(`${f}:${e.line}`) && e.text.endsWith(e.message), e.text);
      return e.text;
    });
  const native = nativeCheck(file);
  assert.ok(native.length >= 3, native.join('\n'));
  assert.ok(native.some((l) => /did you mean "transp"/.test(l)));
  // Twice: the pool's reports (the demo runs out of fogs) start afresh with each check.
  const demo = path.join(repo, 'examples', 'demo.score');
  for (let i = 0; i < 2; ++i) {
    assert.deepEqual(lines(file), native);
    assert.deepEqual(lines(demo), nativeCheck(demo));
  }
});

test('every fog started comes as a grain, rendered or played, with its place', () => {
  for (const name of ['demo.score', 'vowel.score']) {
    const text = fs.readFileSync(path.join(repo, 'examples', name), 'utf8');
    const r = edor.render(text, { name });
    assert.equal(r.grains.length / 8, r.fogsStarted, name);
    // Live, in the worklet's blocks: the same grains.
    edor.start(text, { sampleRate: 44100, name });
    const live = new Float64Array(r.grains.length + 8 * 1024);
    let end = 0;
    while (!edor.finished()) {
      edor.process(128);
      end = edor.takeGrains(live, end);
    }
    edor.stop();
    assert.deepEqual(live.subarray(0, end), r.grains, name);
    for (let i = 0; i < r.grains.length; i += 8) {
      assert.ok(r.grains[i] >= 0 && r.grains[i + 2] > 0 && Math.abs(r.grains[i + 4]) <= 1, name);
    }
  }
});

test('live console lines come out of their fixed room in order', () => {
  const text = '0 edor maxfogs 101\n0 edor nonsense\n' + Array.from({ length: 100 }, (_, i) => `${i} edor nonsense`).join('\n');
  edor.start(text, { sampleRate: 44100 });
  while (!edor.finished()) edor.process(4096);
  const lines = edor.consoleLines().filter((l) => !/ version /.test(l));
  edor.stop();
  // Lines a statement caused say which, as the command's do.
  assert.equal(lines[0], 'score:1 (0 ms, edor): dir.edor~: maxfogs out of range (101), set to 100');
  assert.equal(lines[1], 'score:2 (0 ms, edor): dir.edor~: doesn\'t understand "nonsense"');
  assert.match(lines.at(-1), /^edor: \d+ console lines dropped$/);
  assert.equal(edor.consoleLines().length, 0);
});

test('sounds past the memory there is are refused, and the module goes on', async () => {
  const own = await instantiate(wasm);
  const big = [new Float32Array(1 << 24)]; // 64 MiB a sound
  let added = 0;
  assert.throws(() => {
    for (; added < 64; ++added) own.addSound('s' + added, { sampleRate: 44100, channels: big });
  }, /edor: sound s\d+: refused/);
  assert.ok(added >= 8 && added < 32, `${added} sounds of 64 MiB fitted`);
  for (let i = 0; i < added; ++i) own.removeSound('s' + i);
  const r = own.render('0 edor bang\n', { name: 'after.score' });
  assert.deepEqual(r.errors, []);
  assert.equal(r.channels.length, 1);
});
