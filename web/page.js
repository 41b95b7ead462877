// The playground: editor, examples, play, render, views, sounds, console.
import { edor, wavFile } from './edor.js';

const $ = (id) => document.getElementById(id);
const score = $('score');
const gutter = $('gutter');
let scoreName = 'score';
let badLines = new Set();
let downloadUrl = null;

function say(text) {
  $('status').textContent = text;
}

function consoleLines(lines, clear = false) {
  const pre = $('console');
  if (clear) pre.textContent = '';
  if (lines.length) pre.textContent += lines.join('\n') + '\n';
  pre.scrollTop = pre.scrollHeight;
}

// ---------------------------------------------------------------- editor

function drawGutter() {
  const n = score.value.split('\n').length;
  const parts = [];
  for (let i = 1; i <= n; ++i) parts.push(badLines.has(i) ? `<span class="bad">${i}</span>` : String(i));
  gutter.innerHTML = parts.join('\n') + '\n';
  gutter.scrollTop = score.scrollTop;
}

function goToLine(line) {
  const lines = score.value.split('\n');
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; ++i) at += lines[i].length + 1;
  score.focus();
  score.setSelectionRange(at, at + (lines[line - 1] || '').length);
  score.scrollTop = Math.max(0, (line - 5) * parseFloat(getComputedStyle(score).lineHeight));
}

function showErrors(errors) {
  badLines = new Set(errors.filter((e) => e.line > 0).map((e) => e.line));
  const list = $('errors');
  list.textContent = '';
  for (const e of errors) {
    const li = document.createElement('li');
    li.dataset.line = e.line;
    if (e.line > 0) {
      const a = document.createElement('a');
      a.href = '#';
      a.textContent = `line ${e.line}`;
      a.addEventListener('click', (ev) => {
        ev.preventDefault();
        goToLine(e.line);
      });
      li.append(a, `: ${e.message}`);
    } else {
      li.textContent = e.message;
    }
    list.append(li);
  }
  drawGutter();
}

let checkTimer = 0;
async function check() {
  clearTimeout(checkTimer);
  const r = await edor.check(score.value, { name: scoreName });
  showErrors(r.errors);
  return r.errors;
}

score.addEventListener('input', () => {
  drawGutter();
  clearTimeout(checkTimer);
  checkTimer = setTimeout(check, 250);
});
score.addEventListener('scroll', () => (gutter.scrollTop = score.scrollTop));

// ---------------------------------------------------------------- examples

async function loadExamples() {
  const names = await (await fetch('examples/')).json();
  const select = $('example');
  for (const n of names) select.append(new Option(n, n));
  select.addEventListener('change', () => pickExample(select.value));
  const first = names.includes('vowel.score') ? 'vowel.score' : names[0];
  if (first) {
    select.value = first;
    await pickExample(first);
  }
}

async function pickExample(name) {
  if (!name) {
    scoreName = 'score';
    return;
  }
  score.value = await (await fetch('examples/' + encodeURIComponent(name))).text();
  scoreName = name;
  score.scrollTop = 0;
  await check();
}

// ---------------------------------------------------------------- views

function drawWave(channels) {
  const canvas = $('wave');
  const g = canvas.getContext('2d');
  const { width: w, height: h } = canvas;
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  if (!channels.length || !channels[0].length) return;
  const frames = channels[0].length;
  g.fillStyle = '#6cf';
  for (let x = 0; x < w; ++x) {
    const from = Math.floor((x * frames) / w);
    const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / w));
    let lo = 0;
    let hi = 0;
    for (const ch of channels)
      for (let i = from; i < to; ++i) {
        if (ch[i] < lo) lo = ch[i];
        if (ch[i] > hi) hi = ch[i];
      }
    const y0 = ((1 - Math.min(1, hi)) * h) / 2;
    const y1 = ((1 - Math.max(-1, lo)) * h) / 2;
    g.fillRect(x, y0, 1, Math.max(1, y1 - y0));
  }
}

// In-place radix-2 FFT of re/im (length a power of two).
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len)
      for (let k = 0; k < len / 2; ++k) {
        const wr = Math.cos(a * k);
        const wi = Math.sin(a * k);
        const p = i + k;
        const q = p + len / 2;
        const tr = re[q] * wr - im[q] * wi;
        const ti = re[q] * wi + im[q] * wr;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
      }
  }
}

function drawSpectrogram(channels, sampleRate) {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  const { width: w, height: h } = canvas;
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  const size = 1024;
  if (!channels.length || channels[0].length < size) return;
  const frames = channels[0].length;
  const bins = size / 4; // 0 to a quarter of the rate
  const image = g.createImageData(w, h);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const hann = Float64Array.from({ length: size }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size));
  for (let x = 0; x < w; ++x) {
    const start = Math.floor((x * (frames - size)) / Math.max(1, w - 1));
    for (let i = 0; i < size; ++i) {
      let s = 0;
      for (const ch of channels) s += ch[start + i];
      re[i] = (s / channels.length) * hann[i];
      im[i] = 0;
    }
    fft(re, im);
    for (let y = 0; y < h; ++y) {
      const b = Math.floor(((h - 1 - y) * bins) / h);
      const mag = Math.hypot(re[b], im[b]) / (size / 4);
      const db = 20 * Math.log10(mag + 1e-12);
      const t = Math.max(0, Math.min(1, (db + 90) / 90));
      const o = (y * w + x) * 4;
      image.data[o] = 255 * Math.min(1, t * 1.6);
      image.data[o + 1] = 255 * Math.max(0, t * 1.6 - 0.6);
      image.data[o + 2] = 255 * (t < 0.4 ? t * 1.5 : Math.max(0, 1 - t) * 1.5);
      image.data[o + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
  canvas.nextElementSibling.textContent = `Spectrogram (0 to ${(sampleRate / 4000).toFixed(1)} kHz)`;
}

// ---------------------------------------------------------------- transport

async function render() {
  await edor.stop();
  say('Rendering…');
  const t0 = performance.now();
  const r = await edor.render(score.value, { name: scoreName });
  const wall = (performance.now() - t0) / 1000;
  showErrors(r.errors);
  consoleLines([...r.console, ...r.outlets, ...(r.failure ? [r.failure] : [])], true);
  const link = $('download');
  if (!r.channels.length) {
    link.hidden = true;
    say(r.errors.length ? `Not rendered: ${r.errors.length} error(s) in the score.` : `Not rendered: ${r.failure}`);
    return r;
  }
  const seconds = r.channels[0].length / r.sampleRate;
  say(`Rendered ${seconds.toFixed(2)} s, ${r.channels.length} channel(s), ${r.fogsStarted} fogs, ` +
      `in ${wall.toFixed(2)} s (${(seconds / wall).toFixed(1)}× real time).`);
  drawWave(r.channels);
  drawSpectrogram(r.channels, r.sampleRate);
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(wavFile(r.channels, r.sampleRate));
  link.href = downloadUrl;
  link.download = scoreName.replace(/\.score$/, '') + '.wav';
  link.hidden = false;
  return r;
}

async function play() {
  const r = await edor.play(score.value, {
    name: scoreName,
    onLevel: (m) => {
      $('level').value = Math.min(1, m.peak);
      $('fogs').textContent = `${m.fogs} fogs`;
      consoleLines(m.lines);
    },
  });
  showErrors(r.errors);
  if (!r.channels) {
    say(`Not playing: ${r.errors.length} error(s) in the score.`);
    return;
  }
  consoleLines([], true);
  say(`Playing (${r.channels} channel(s)${r.channels > 2 ? ', the first two heard' : ''}).`);
  $('stop').disabled = false;
  r.ended.then(() => {
    $('level').value = 0;
    $('stop').disabled = true;
    if (!edor.playing()) say('Stopped.');
  });
}

async function stop() {
  await edor.stop();
  $('level').value = 0;
  $('stop').disabled = true;
  say('Stopped.');
}

async function addSound() {
  const file = $('sound').files[0];
  if (!file) return;
  try {
    const s = await edor.loadSoundFile(file.name, await file.arrayBuffer());
    $('sounds').textContent = `Sounds: ${edor.sounds().join(', ')} (use: buffer NAME ${s.name})`;
    say(`Loaded ${s.name}: ${s.channels} channel(s), ${(s.frames / s.sampleRate).toFixed(2)} s at ${s.sampleRate} Hz.`);
    await check();
  } catch (e) {
    say(`Could not load ${file.name}: ${e.message || e}`);
  }
}

$('render').addEventListener('click', render);
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);
$('sound').addEventListener('change', addSound);

await edor.ready;
drawGutter();
await loadExamples();
for (const id of ['play', 'render']) $(id).disabled = false;
document.body.dataset.ready = 'true';
say('Ready.');
