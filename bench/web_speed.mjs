// The WebAssembly module's speed against the native command, as ratios:
// whole renders (the examples and a score holding 100 fogs), and the share
// of each 128-frame audio block that live play takes at 100 fogs. Both
// builds where this engine's relaxed multiply-add is fused (Node 20 wants
// --experimental-wasm-relaxed-simd for that), the one it takes after.
//   node [--experimental-wasm-relaxed-simd] bench/web_speed.mjs [BUILD]    (after make and make web)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fusedMultiplyAdd, instantiate, moduleFile } from '../web/edor-core.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const edorBinary = path.join(path.resolve(process.argv[2] || path.join(repo, 'build')), 'edor');
const load = async (file) => instantiate(new WebAssembly.Module(fs.readFileSync(path.join(repo, 'web/gen', file))));
const builds = fusedMultiplyAdd() ? ['edor.wasm', 'edor-fma.wasm'] : ['edor.wasm'];
const modules = await Promise.all(builds.map(load));
const edor = modules[builds.indexOf(moduleFile())];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'edor-bench-'));

// 99 fogs sounding at once after the first second: 99 a second, each 1 s long.
const hundred = '0 edor maxfogs 100\n0 edor env 1000 1 1 1 1\n0 edor sig 0 99\n30000 end\n';
fs.writeFileSync(path.join(dir, 'hundred.score'), hundred);

const best = (n, f) => Math.min(...Array.from({ length: n }, f));
const time = (f) => {
  const t = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - t) / 1e9;
};

const scores = [...fs.readdirSync(path.join(repo, 'examples')).filter((n) => n.endsWith('.score')).sort()
  .map((n) => path.join(repo, 'examples', n)), path.join(dir, 'hundred.score')];
console.log(`time of a render against the native command's, for ${builds.join(' and ')}; the page takes ${moduleFile()}`);
console.log('score            audio s   native s' + builds.map((b) => `${b.padStart(15)} s   ratio`).join(''));
for (const file of scores) {
  const text = fs.readFileSync(file, 'utf8');
  let seconds = 0;
  const wasm = modules.map((m) => best(5, () => time(() => {
    const r = m.render(text, { name: path.basename(file) });
    seconds = r.channels[0].length / 44100;
  })));
  const native = best(5, () => time(() => {
    spawnSync(edorBinary, ['render', file, '-o', path.join(dir, 'out.wav'), '--quiet']);
  }));
  console.log(`${path.basename(file).padEnd(16)} ${seconds.toFixed(2).padStart(7)} ${native.toFixed(3).padStart(10)}` +
    wasm.map((w) => `${w.toFixed(3).padStart(17)} ${(w / native).toFixed(2).padStart(7)}`).join(''));
}

// The check (edor check's, the object's dry run included) and the live
// start (parse, plan, engine), against the whole native edor check process.
console.log('score            native check s   wasm check s   check/native   wasm start s');
for (const name of ['vowel.score', 'demo.score']) {
  const file = path.join(repo, 'examples', name);
  const text = fs.readFileSync(file, 'utf8');
  const check = best(5, () => time(() => edor.check(text, name)));
  const start = best(5, () => time(() => {
    edor.start(text, { sampleRate: 44100, name });
    edor.stop();
  }));
  const native = best(5, () => time(() => spawnSync(edorBinary, ['check', file])));
  console.log(`${name.padEnd(16)} ${native.toFixed(3).padStart(14)} ${check.toFixed(3).padStart(14)} ` +
    `${(check / native).toFixed(2).padStart(14)} ${start.toFixed(3).padStart(14)}`);
}

// Live: blocks of 128 frames as the worklet asks for them, past the first
// second (when the 100 fogs all sound).
edor.start(hundred, { sampleRate: 44100, name: 'hundred.score' });
for (let i = 0; i < 400; ++i) edor.process(128);
const fogs = edor.fogs();
const blocks = 2000;
const spent = best(3, () => time(() => {
  for (let i = 0; i < blocks; ++i) edor.process(128);
}));
edor.stop();
const blockSeconds = 128 / 44100;
console.log(`live: ${fogs} fogs sounding, ${((spent / blocks) * 1e6).toFixed(0)} us a 128-frame block, ` +
  `${((100 * spent) / blocks / blockSeconds).toFixed(1)} % of the block's ${(blockSeconds * 1e3).toFixed(2)} ms`);
fs.rmSync(dir, { recursive: true, force: true });
