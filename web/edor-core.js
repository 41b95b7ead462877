// The WebAssembly module wrapped for JavaScript: the page, its worklet and
// the Node tests all go through this. It fetches nothing; the caller hands
// in the compiled module (WebAssembly.Module).
import createEdor from './gen/edor.mjs';

export { fusedMultiplyAdd, moduleFile } from './module-file.js';

export async function instantiate(wasmModule) {
  const m = await createEdor({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => receive(instance, wasmModule));
      return {};
    },
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
  });
  return new Edor(m);
}

class Edor {
  constructor(m) {
    this.m = m;
  }

  // Calls f with each string argument copied into the module's memory.
  withStrings(strings, f) {
    const m = this.m;
    const ptrs = strings.map((s) => {
      const size = m.lengthBytesUTF8(s) + 1;
      const p = m._malloc(size);
      if (!p) throw new Error('edor: out of memory for a text of ' + size + ' bytes');
      m.stringToUTF8(s, p, size);
      return p;
    });
    try {
      return f(...ptrs);
    } finally {
      ptrs.forEach((p) => m._free(p));
    }
  }

  // A sound of the page's under `name`: {sampleRate, channels: [Float32Array, ...]}.
  addSound(name, { sampleRate, channels }) {
    const m = this.m;
    const frames = channels.length ? channels[0].length : 0;
    const p = this.withStrings([name], (n) => m._edor_sound_add(n, channels.length, sampleRate, frames));
    if (!p) throw new Error(`edor: sound ${name}: refused (${channels.length} channels, ${frames} frames, ${sampleRate} Hz)`);
    const room = m.HEAPF32.subarray(p >> 2, (p >> 2) + frames * channels.length);
    const n = channels.length;
    for (let c = 0; c < n; ++c) {
      const ch = channels[c];
      for (let i = 0; i < frames; ++i) room[i * n + c] = ch[i];
    }
  }

  removeSound(name) {
    this.withStrings([name], (n) => this.m._edor_sound_remove(n));
  }

  // A Standard MIDI File's bytes (Uint8Array), played from now on through
  // the midi lines of every score checked, rendered or started; throws on a
  // bad file (then none is held).
  setMidi(name, bytes) {
    const m = this.m;
    const p = m._edor_midi_room(bytes.length);
    if (!p && bytes.length) throw new Error(`edor: ${name}: a MIDI file holds at most 64 MiB`);
    m.HEAPU8.set(bytes, p);
    const error = m.UTF8ToString(this.withStrings([name], (n) => m._edor_midi_use(n)));
    if (error) throw new Error(error);
  }

  clearMidi() {
    this.m._edor_midi_clear();
  }

  check(scoreText, name = 'score') {
    const m = this.m;
    return JSON.parse(m.UTF8ToString(this.withStrings([scoreText, name], (t, n) => m._edor_check(t, n))));
  }

  // What a render refuses the score for (its lines and planning's), without the object's lines.
  refusals(scoreText, name = 'score') {
    const m = this.m;
    return JSON.parse(m.UTF8ToString(this.withStrings([scoreText, name], (t, n) => m._edor_refusals(t, n))));
  }

  render(scoreText, { sampleRate = 44100, vectorSize = 64, name = 'score' } = {}) {
    const m = this.m;
    const count = this.withStrings([scoreText, name], (t, n) => m._edor_render(t, n, sampleRate, vectorSize));
    const report = JSON.parse(m.UTF8ToString(m._edor_render_report()));
    const frames = m._edor_render_frames();
    const channels = [];
    if (count > 0) {
      const p = m._edor_render_samples() >> 2;
      const all = m.HEAPF32.subarray(p, p + frames * count);
      for (let c = 0; c < count; ++c) {
        const ch = new Float32Array(frames);
        for (let i = 0; i < frames; ++i) ch[i] = all[i * count + c];
        channels.push(ch);
      }
    }
    const g = m._edor_render_grains() >> 3;
    const grains = m.HEAPF64.slice(g, g + m._edor_render_grain_count() * 8);
    m._edor_render_free();
    return { sampleRate, channels, grains, ...report };
  }

  // Live play: start, then process(frames) for each block.
  start(scoreText, { sampleRate = 44100, vectorSize = 64, name = 'score' } = {}) {
    const m = this.m;
    const count = this.withStrings([scoreText, name], (t, n) => m._edor_live_start(t, n, sampleRate, vectorSize));
    const report = JSON.parse(m.UTF8ToString(m._edor_live_report()));
    this.live = [];
    for (let c = 0; c < count; ++c) this.live.push(m._edor_live_buffer(c) >> 2);
    return { channels: count, errors: report.errors };
  }

  // Renders `frames` frames (4096 at most) and returns how many came; read
  // them with liveChannel(c) before the next call.
  process(frames) {
    return this.m._edor_live_process(frames);
  }

  liveChannel(c, frames) {
    const p = this.live[c];
    return this.m.HEAPF32.subarray(p, p + frames);
  }

  // The same room as liveChannel, 4096 frames long, made again only when
  // the memory grows: the worklet reads it every quantum without allocating.
  liveViews() {
    const heap = this.m.HEAPF32;
    if (this.views?.heap !== heap || this.views.list.length !== this.live.length)
      this.views = { heap, list: this.live.map((p) => heap.subarray(p, p + 4096)) };
    return this.views.list;
  }

  // {ok: false, error} when the statement is refused as sent; else {ok:
  // true} and sentResult() tells, after the next block, what the object said.
  send(line) {
    const m = this.m;
    const ok = this.withStrings([line], (l) => m._edor_live_send(l));
    return ok ? { ok: true } : { ok: false, error: m.UTF8ToString(m._edor_live_failure()) };
  }

  // null while the statement sent last waits; then {ok} or {ok: false, error}.
  sentResult() {
    const p = this.m._edor_live_sent();
    if (!p) return null;
    const error = this.m.UTF8ToString(p);
    return error ? { ok: false, error } : { ok: true };
  }

  // The fogs started since the last call: 8 numbers each (time s, duration
  // s, transposition, level, x, y, z, instance), into `out` from `at`; returns
  // the new end.
  takeGrains(out, at) {
    const n = this.m._edor_live_grains_take();
    const p = this.m._edor_live_grain_room() >> 3;
    const heap = this.m.HEAPF64;
    for (let i = 0; i < n * 8; ++i) out[at + i] = heap[p + i];
    return at + n * 8;
  }

  fogs() {
    return this.m._edor_live_fogs();
  }

  finished() {
    return this.m._edor_live_finished() !== 0;
  }

  // Console lines since the last call.
  consoleLines() {
    const text = this.m.UTF8ToString(this.m._edor_live_console());
    return text ? text.split('\n').slice(0, -1) : [];
  }

  stop() {
    this.m._edor_live_stop();
    this.live = [];
  }
}
