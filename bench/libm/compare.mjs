// For each log: calls per function, how many results differ between the two
// C libraries, and how many of those still differ once rounded to float.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(process.argv[2]);
globalThis.require = createRequire(import.meta.url);
globalThis.__dirname = here;
const probe = await (await import(pathToFileURL(process.argv[2]).href)).default({ wasmBinary: fs.readFileSync(path.join(here, 'probe.wasm')) });
const names = ['cos', 'sin', 'exp', 'pow', 'log10', 'cosf', 'sinf', 'expf', 'powf'];
console.log('score      function     calls   differ   differ as float');
for (const file of process.argv.slice(3)) {
  const b = fs.readFileSync(file);
  const d = new Float64Array(b.buffer, b.byteOffset, b.length / 8);
  const rows = {};
  for (let i = 0; i < d.length; i += 4) {
    const row = (rows[names[d[i]]] ??= { calls: 0, differ: 0, asFloat: 0 });
    ++row.calls;
    const r = probe._libm_call(d[i], d[i + 1], d[i + 2]);
    if (!Object.is(r, d[i + 3])) {
      ++row.differ;
      if (!Object.is(Math.fround(r), Math.fround(d[i + 3]))) ++row.asFloat;
    }
  }
  for (const [fn, r] of Object.entries(rows))
    console.log(`${path.basename(file, '.log').padEnd(10)} ${fn.padEnd(8)} ${String(r.calls).padStart(9)} ` +
      `${String(r.differ).padStart(8)} (${((100 * r.differ) / r.calls).toFixed(2)} %) ${String(r.asFloat).padStart(6)}`);
}
