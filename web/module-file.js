// Which of the two builds of the module this engine takes. It imports
// nothing, so the page can ask before the module's glue is there.

// f(a, b, c) = a b + c by f32x4.relaxed_madd, on lane 0.
const relaxedMaddProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 8, 1, 96, 3, 125, 125, 125, 1, 125, 3, 2, 1, 0, 7, 5, 1, 1, 102, 0, 0,
  10, 22, 1, 20, 0, 0x20, 0, 0xfd, 0x13, 0x20, 1, 0xfd, 0x13, 0x20, 2, 0xfd, 0x13, 0xfd, 0x85, 0x02,
  0xfd, 0x1f, 0, 0x0b,
]);

// Whether this engine's relaxed multiply-add of floats is the fused one (an
// engine may instead multiply, round and add): the module built on it,
// edor-fma.wasm, then gives the samples of the native command, faster.
export function fusedMultiplyAdd() {
  try {
    const f = new WebAssembly.Instance(new WebAssembly.Module(relaxedMaddProbe)).exports.f;
    const a = 1 + 2 ** -23;
    return f(2, 3, 1) === 7 && f(a, a, -(1 + 2 ** -22)) === 2 ** -46;
  } catch {
    return false;
  }
}

// The module for this engine, a file name in web/gen/.
export function moduleFile() {
  return fusedMultiplyAdd() ? 'edor-fma.wasm' : 'edor.wasm';
}
