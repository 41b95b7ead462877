// Checks and whole renders off the page's thread, so the page stays live
// while a long score renders. One request at a time, answered by id.
import { instantiate } from './edor-core.js';

let edor = null;

const handlers = {
  async init({ module }) {
    edor = await instantiate(module);
  },
  check: ({ text, name }) => edor.check(text, name),
  refusals: ({ text, name }) => edor.refusals(text, name),
  render: ({ text, options }) => edor.render(text, options),
  addSound: ({ name, sound }) => edor.addSound(name, sound),
  setMidi: ({ name, bytes }) => (bytes ? edor.setMidi(name, bytes) : edor.clearMidi()),
};

onmessage = async ({ data: m }) => {
  try {
    const result = await handlers[m.type](m);
    const transfer = m.type === 'render' ? [...result.channels.map((c) => c.buffer), result.grains.buffer] : [];
    postMessage({ id: m.id, result }, transfer);
  } catch (e) {
    postMessage({ id: m.id, error: String(e.message || e) });
  }
};
