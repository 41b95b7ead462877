// The audio thread's side of live play: the module runs the score a render
// quantum at a time. The compiled module, the score, the page's sounds and
// its MIDI file come in processorOptions; nothing is fetched here.
import { instantiate } from './edor-core.js';

const levelEvery = 16; // quanta between level reports (about 46 ms at 44.1 kHz)

class EdorProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.edor = null;
    this.channels = 0;
    this.capture = o.captureFrames || 0; // frames of the engine's own output to send back
    this.quanta = 0;
    this.peak = 0;
    this.done = false;
    this.grains = new Float64Array(8 * 4096); // fogs started since the last level report
    this.grainEnd = 0;
    this.sentId = null; // a statement sent, waiting for its vector
    this.port.onmessage = (ev) => this.onMessage(ev.data);
    instantiate(o.module).then((edor) => {
      for (const s of o.sounds) edor.addSound(s.name, s);
      if (o.midi) edor.setMidi(o.midi.name, o.midi.bytes);
      const started = edor.start(o.score, { sampleRate, vectorSize: o.vectorSize, name: o.name });
      this.port.postMessage({ type: 'started', channels: started.channels, errors: started.errors });
      if (started.channels > 0) {
        this.edor = edor;
        this.channels = started.channels;
      } else {
        this.done = true;
      }
    }).catch((e) => {
      this.done = true;
      this.port.postMessage({ type: 'started', channels: 0, errors: [{ line: 0, message: 'edor: the module did not start: ' + e }] });
    });
  }

  onMessage(m) {
    if (m.type === 'send' && this.edor) {
      const r = this.edor.send(m.line);
      if (r.ok) this.sentId = m.id;
      else this.port.postMessage({ type: 'sent', id: m.id, ...r });
    } else if (m.type === 'stop') {
      this.finish();
    }
  }

  finish() {
    if (this.edor) this.edor.stop();
    this.edor = null;
    if (!this.done) this.port.postMessage({ type: 'ended' });
    this.done = true;
  }

  process(inputs, outputs) {
    if (this.done) return false;
    if (!this.edor) return true;
    const out = outputs[0];
    const frames = out[0].length;
    const n = this.edor.process(frames);
    const views = this.edor.liveViews();
    let peak = this.peak;
    for (let c = 0; c < out.length; ++c) {
      // Mono plays on every output; more channels than outputs: the first ones.
      const from = this.channels === 1 ? views[0] : views[c];
      if (!from) continue;
      const to = out[c];
      for (let i = 0; i < n; ++i) to[i] = from[i];
    }
    for (let c = 0; c < this.channels; ++c) {
      const ch = views[c];
      for (let i = 0; i < n; ++i) {
        const a = Math.abs(ch[i]);
        if (a > peak) peak = a;
      }
    }
    if (this.capture > 0 && n > 0) {
      const take = Math.min(n, this.capture);
      const block = [];
      for (let c = 0; c < this.channels; ++c) block.push(this.edor.liveChannel(c, take).slice());
      this.capture -= take;
      this.port.postMessage({ type: 'captured', block });
    }
    this.peak = peak;
    if (this.grainEnd + 8 * 1024 <= this.grains.length) this.grainEnd = this.edor.takeGrains(this.grains, this.grainEnd);
    if (this.sentId !== null) {
      const r = this.edor.sentResult();
      if (r) {
        this.port.postMessage({ type: 'sent', id: this.sentId, ...r });
        this.sentId = null;
      }
    }
    if (++this.quanta % levelEvery === 0) {
      const lines = this.edor.consoleLines();
      this.port.postMessage({ type: 'level', peak, fogs: this.edor.fogs(), lines, grains: this.grains.slice(0, this.grainEnd) });
      this.grainEnd = 0;
      this.peak = 0;
    }
    if (n < frames || this.edor.finished()) {
      const lines = this.edor.consoleLines();
      this.port.postMessage({ type: 'level', peak, fogs: 0, lines, grains: this.grains.slice(0, this.grainEnd) });
      this.finish();
      return false;
    }
    return true;
  }
}

registerProcessor('edor', EdorProcessor);
