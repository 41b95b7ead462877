// The page's API, window.edor (docs/web.md): render, play, stop, check and
// the page's own sounds and MIDI file. The page itself uses nothing else.

import { moduleFile } from './module-file.js';

const wasmFile = moduleFile();
const wasmModule = fetch(new URL('./gen/' + wasmFile, import.meta.url))
  .then((r) => {
    if (!r.ok) throw new Error('edor: the module web/gen/' + wasmFile + ' is missing (' + r.status + '): run make web, then reload');
    return WebAssembly.compileStreaming(r);
  });

// Checks and renders run in a worker of their own.
const worker = new Worker(new URL('./render-worker.js', import.meta.url), { type: 'module' });
const waiting = new Map();
let nextId = 1;
worker.onmessage = ({ data: m }) => {
  const w = waiting.get(m.id);
  waiting.delete(m.id);
  if (m.error !== undefined) w.reject(new Error(m.error));
  else w.resolve(m.result);
};
function call(type, payload = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, type, ...payload });
  });
}
const core = wasmModule.then((module) => call('init', { module }));
const sounds = new Map(); // name -> {sampleRate, channels: [Float32Array]}
let midi = null; // {name, bytes: Uint8Array}: the MIDI file every score plays
let live = null; // {context, node, done}
// The last check's refusals, so that Play after it need not ask again.
let checked = null;
let soundsChanged = 0;

function copyChannels(channels) {
  return channels.map((c) => new Float32Array(c));
}

export const edor = {
  ready: core.then(() => true),

  // {errors: [{line, message}]}: what `edor check` finds, the object's
  // error lines included.
  async check(scoreText, { name = 'score' } = {}) {
    await core;
    const r = await call('check', { text: scoreText, name });
    checked = { text: scoreText, name, sounds: soundsChanged, refusals: r.errors.slice(0, r.refusing) };
    return { errors: r.errors };
  },

  // The whole score: {sampleRate, channels: [Float32Array], console, outlets, errors, failure}.
  async render(scoreText, { sampleRate = 44100, vectorSize = 64, name = 'score' } = {}) {
    await core;
    const r = await call('render', { text: scoreText, options: { sampleRate, vectorSize, name } });
    return { sampleRate: r.sampleRate, channels: r.channels, console: r.console, outlets: r.outlets,
      errors: r.errors, failure: r.failure, fogsStarted: r.fogsStarted, grains: r.grains };
  },

  // A sound the score can load as `buffer NAME FILE` with FILE = name.
  // From the samples themselves, or from a file's bytes decoded by the browser.
  async addSound(name, sound) {
    await core;
    const kept = { sampleRate: sound.sampleRate, channels: copyChannels(sound.channels) };
    await call('addSound', { name, sound: kept });
    sounds.set(name, kept);
    ++soundsChanged;
  },
  async loadSoundFile(name, bytes, sampleRate = 44100) {
    const ctx = new OfflineAudioContext(1, 1, sampleRate);
    const audio = await ctx.decodeAudioData(bytes);
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c));
    await this.addSound(name, { sampleRate: audio.sampleRate, channels });
    return { name, channels: channels.length, frames: audio.length, sampleRate: audio.sampleRate };
  },
  sounds() {
    return [...sounds.keys()];
  },

  // A Standard MIDI File (its bytes) that every score checked, rendered or
  // played from now on plays through its midi lines, as `edor render
  // --midi` does: {name}, or an error for a bad file (then none is held).
  async loadMidiFile(name, bytes) {
    await core;
    const kept = new Uint8Array(bytes.slice(0));
    midi = null; // the module holds none once a file is refused
    try {
      await call('setMidi', { name, bytes: kept });
      midi = { name, bytes: kept };
    } finally {
      ++soundsChanged;
    }
    return { name, bytes: kept.length };
  },
  async clearMidi() {
    await core;
    await call('setMidi', { name: '', bytes: null });
    midi = null;
    ++soundsChanged;
  },
  midiFile() {
    return midi?.name ?? null;
  },

  // Plays in real time through an AudioWorklet. Resolves once the score
  // runs (or failed to start): {channels, errors, ended: Promise, captured:
  // Promise of the first captureFrames frames of every channel}.
  // onLevel({peak, fogs, lines}) is called about twenty times a second.
  async play(scoreText, { vectorSize = 64, name = 'score', captureFrames = 0, onLevel = null, sampleRate = 44100 } = {}) {
    await this.stop();
    const module = await wasmModule;
    // What a render refuses is found here, before any audio starts.
    await core;
    const known = checked && checked.text === scoreText && checked.name === name && checked.sounds === soundsChanged;
    const refused = known ? { errors: checked.refusals } : await call('refusals', { text: scoreText, name });
    if (refused.errors.length) return { channels: 0, errors: refused.errors, ended: Promise.resolve(), captured: Promise.resolve([]), sampleRate };
    const context = new AudioContext({ sampleRate, latencyHint: 'interactive' });
    await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const soundList = [...sounds].map(([n, s]) => ({ name: n, ...s }));
    const node = new AudioWorkletNode(context, 'edor', {
      numberOfInputs: 0,
      outputChannelCount: [2],
      processorOptions: { module, score: scoreText, name, vectorSize, sounds: soundList, midi, captureFrames },
    });
    node.connect(context.destination);
    let endedResolve;
    const ended = new Promise((r) => (endedResolve = r));
    let capturedResolve;
    const captured = new Promise((r) => (capturedResolve = r));
    const blocks = [];
    let have = 0;
    const started = await new Promise((resolve) => {
      node.port.onmessage = ({ data: m }) => {
        if (m.type === 'started') resolve(m);
        else if (m.type === 'level' && onLevel) onLevel(m);
        else if (m.type === 'ended') endedResolve();
        else if (m.type === 'captured') {
          blocks.push(m.block);
          have += m.block[0].length;
          if (have >= captureFrames) capturedResolve(joinBlocks(blocks, have));
        }
      };
    });
    if (!started.channels) {
      node.disconnect();
      await context.close();
      return { channels: 0, errors: started.errors, ended: Promise.resolve(), captured: Promise.resolve([]), sampleRate };
    }
    live = { context, node, ended };
    ended.then(() => {
      if (live && live.node === node) this.stop();
    });
    if (context.state !== 'running') await context.resume().catch(() => {});
    return { channels: started.channels, errors: started.errors, ended, captured, sampleRate: context.sampleRate };
  },

  // A statement sent to the score that plays ("edor transp 1.5").
  send(line) {
    if (!live) return Promise.resolve({ ok: false, error: 'edor: nothing is playing' });
    return new Promise((resolve) => {
      const id = Math.random();
      const previous = live.node.port.onmessage;
      live.node.port.onmessage = (ev) => {
        if (ev.data.type === 'sent' && ev.data.id === id) {
          live.node.port.onmessage = previous;
          resolve(ev.data.ok ? { ok: true } : { ok: false, error: ev.data.error });
        } else previous(ev);
      };
      live.node.port.postMessage({ type: 'send', id, line });
    });
  },

  async stop() {
    if (!live) return;
    const { context, node } = live;
    live = null;
    node.port.postMessage({ type: 'stop' });
    node.disconnect();
    await context.close();
  },

  playing() {
    return live !== null;
  },

  // SHA-256 of the samples, channels interleaved, as little-endian floats:
  // the digest of a float WAV's data.
  async digest(channels) {
    const frames = channels.length ? channels[0].length : 0;
    const all = new Float32Array(frames * channels.length);
    for (let c = 0; c < channels.length; ++c) for (let i = 0; i < frames; ++i) all[i * channels.length + c] = channels[c][i];
    const d = await crypto.subtle.digest('SHA-256', all.buffer);
    return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
  },
};

function joinBlocks(blocks, frames) {
  const channels = blocks[0].map(() => new Float32Array(frames));
  let at = 0;
  for (const b of blocks) {
    const n = Math.min(b[0].length, frames - at);
    b.forEach((ch, c) => channels[c].set(ch.subarray(0, n), at));
    at += n;
    if (at >= frames) break;
  }
  return channels;
}

// A 32-bit float WAV of the channels, as `edor render` writes by default.
export function wavFile(channels, sampleRate) {
  const n = channels.length;
  const frames = n ? channels[0].length : 0;
  const data = frames * n * 4;
  const buf = new ArrayBuffer(44 + data);
  const v = new DataView(buf);
  const text = (at, s) => [...s].forEach((ch, i) => v.setUint8(at + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 3, true); // IEEE float
  v.setUint16(22, n, true);
  v.setUint32(24, sampleRate, true);
  v.setUint32(28, sampleRate * n * 4, true);
  v.setUint16(32, n * 4, true);
  v.setUint16(34, 32, true);
  text(36, 'data');
  v.setUint32(40, data, true);
  const out = new Float32Array(buf, 44, frames * n);
  for (let c = 0; c < n; ++c) for (let i = 0; i < frames; ++i) out[i * n + c] = channels[c][i];
  return new Blob([buf], { type: 'audio/wav' });
}

window.edor = edor;
