// The playground: editor, examples, play, render, views, sounds, console.
import { edor, wavFile } from './edor.js';

const $ = (id) => document.getElementById(id);
const score = $('score');
const gutter = $('gutter');
let scoreName = 'score';
let badLines = new Set();
let downloadUrl = null;
let lastRender = null; // {channels, sampleRate, grains} of the text as it stands

function say(text) {
  $('status').textContent = text;
}

// A statement's time in a line's context, to a tenth of a millisecond as a
// vector's lines have it ("(2902.4943310657598 ms, f1)" reads "(2902.5 ms, f1)").
const roundedTime = (line) => line.replace(/\((-?\d+\.\d{2,}) ms, /, (_, t) => `(${Number(t).toFixed(1)} ms, `);

function consoleLines(lines, clear = false) {
  const pre = $('console');
  if (clear) pre.textContent = '';
  if (lines.length) pre.textContent += lines.map(roundedTime).join('\n') + '\n';
  pre.scrollTop = pre.scrollHeight;
}

// ---------------------------------------------------------------- editor

function drawGutter() {
  const n = score.value.split('\n').length;
  const parts = [];
  for (let i = 1; i <= n; ++i) parts.push(badLines.has(i) ? `<span class="bad">${i}</span>` : String(i));
  gutter.innerHTML = parts.join('\n') + '\n';
  gutter.scrollTop = score.scrollTop;
  highlight();
}

// Light colouring under the text field: comments, times, instance names,
// selectors. A statement is TIME NAME SELECTOR ... (or T to T2 every MS
// NAME ...); other lines (buffer, new, end) keep their first word plain.
const escapeHtml = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');
function colourLine(line) {
  const hash = line.indexOf('#');
  const code = hash < 0 ? line : line.slice(0, hash);
  const comment = hash < 0 ? '' : `<span class="t-comment">${escapeHtml(line.slice(hash))}</span>`;
  const m = /^(\s*)(-?[\d.]+(?:\s+to\s+-?[\d.]+\s+every\s+[\d.]+)?)(\s+)(\S+)(\s*)(\S*)(.*)$/.exec(code);
  if (!m) return escapeHtml(code) + comment;
  const [, lead, time, gap1, name, gap2, selector, rest] = m;
  return `${lead}<span class="t-time">${escapeHtml(time)}</span>${gap1}<span class="t-name">${escapeHtml(name)}</span>` +
    `${gap2}<span class="t-selector">${escapeHtml(selector)}</span>${escapeHtml(rest)}${comment}`;
}
function highlight() {
  const pre = $('highlight');
  pre.innerHTML = score.value.split('\n').map(colourLine).join('\n') + '\n';
  pre.scrollTop = score.scrollTop;
  pre.scrollLeft = score.scrollLeft;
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
  // Edited, it is the user's own score, no longer the example's.
  if ($('example').value) {
    $('example').value = '';
    scoreName = 'score';
  }
  clearResults();
  drawGutter();
  clearTimeout(checkTimer);
  checkTimer = setTimeout(check, 250);
});
score.addEventListener('scroll', () => {
  gutter.scrollTop = score.scrollTop;
  $('highlight').scrollTop = score.scrollTop;
  $('highlight').scrollLeft = score.scrollLeft;
});

// What was rendered or drawn for another text goes.
function clearResults() {
  $('download').hidden = true;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  lastRender = null;
  for (const id of ['wave', 'spectrogram', 'grains', 'field']) blank($(id));
  document.body.dataset.grains = '0';
}

// ---------------------------------------------------------------- examples

async function loadExamples(pickFirst) {
  const names = await (await fetch('examples/')).json();
  const select = $('example');
  for (const n of names) select.append(new Option(n, n));
  select.addEventListener('change', () => pickExample(select.value));
  const first = names.includes('vowel.score') ? 'vowel.score' : names[0];
  if (first && pickFirst) {
    select.value = first;
    await pickExample(first);
  }
}

async function pickExample(name) {
  if (!name) {
    scoreName = 'score';
    return;
  }
  const text = await (await fetch('examples/' + encodeURIComponent(name))).text();
  // Typed into or picked again while it came: what the user did since stands.
  if ($('example').value !== name) return;
  setText(text, name);
  await check();
}

function setText(text, name) {
  score.value = text;
  scoreName = name;
  score.scrollTop = 0;
  clearResults();
  drawGutter();
}

// ---------------------------------------------------------------- views

// A canvas at its shown size in device pixels, its plot area inside margins
// for the axes' labels.
function frame(canvas, { left = 54, bottom = 30, top = 8, right = 10 } = {}) {
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(canvas.clientWidth * dpr));
  canvas.height = Math.max(1, Math.round(canvas.clientHeight * dpr));
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  return { g, w, h, x0: left, y0: top, pw: Math.max(1, w - left - right), ph: Math.max(1, h - top - bottom) };
}

function blank(canvas) {
  frame(canvas);
}

// 1, 2 or 5 times a power of ten: about `n` steps over `span`.
function niceStep(span, n) {
  const raw = span / n;
  const p = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw);
}

// Axes: ticks and labels below (time in s) and on the left (`ticks`: [value, y, label]).
function axes(f, seconds, ticks, xLabel, yLabel) {
  const { g, x0, y0, pw, ph } = f;
  g.strokeStyle = '#555';
  g.fillStyle = '#ccc';
  g.font = '12px system-ui, sans-serif';
  g.lineWidth = 1;
  g.textAlign = 'center';
  g.textBaseline = 'top';
  const step = niceStep(Math.max(seconds, 1e-3), Math.max(2, Math.floor(pw / 70)));
  for (let t = 0; t <= seconds + 1e-9; t += step) {
    const x = x0 + (pw * t) / Math.max(seconds, 1e-9);
    g.beginPath();
    g.moveTo(x, y0);
    g.lineTo(x, y0 + ph + 4);
    g.stroke();
    g.fillText(String(+t.toFixed(3)), x, y0 + ph + 5);
  }
  g.textAlign = 'right';
  g.fillText(xLabel, x0 + pw, y0 + ph + 17);
  g.textBaseline = 'middle';
  for (const [, y, label] of ticks) {
    g.beginPath();
    g.moveTo(x0 - 4, y);
    g.lineTo(x0 + pw, y);
    g.stroke();
    g.fillText(label, x0 - 6, y);
  }
  g.save();
  g.translate(11, y0 + ph / 2);
  g.rotate(-Math.PI / 2);
  g.textAlign = 'center';
  g.fillText(yLabel, 0, 0);
  g.restore();
}

function drawWave(channels, sampleRate) {
  const f = frame($('wave'));
  if (!channels.length || !channels[0].length) return;
  const { g, x0, y0, pw, ph } = f;
  const frames = channels[0].length;
  const seconds = frames / sampleRate;
  axes(f, seconds, [1, 0.5, 0, -0.5, -1].map((a) => [a, y0 + ((1 - a) * ph) / 2, String(a)]), 'time (s)', 'amplitude');
  g.fillStyle = '#6cf';
  for (let x = 0; x < pw; ++x) {
    const from = Math.floor((x * frames) / pw);
    const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / pw));
    let lo = 0;
    let hi = 0;
    for (const ch of channels)
      for (let i = from; i < to; ++i) {
        if (ch[i] < lo) lo = ch[i];
        if (ch[i] > hi) hi = ch[i];
      }
    const ya = y0 + ((1 - Math.min(1, hi)) * ph) / 2;
    const yb = y0 + ((1 - Math.max(-1, lo)) * ph) / 2;
    g.fillRect(x0 + x, ya, 1, Math.max(1, yb - ya));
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
  const f = frame($('spectrogram'));
  const size = 1024;
  if (!channels.length || channels[0].length < size) return;
  const { g, x0, y0, pw, ph } = f;
  const frames = channels[0].length;
  const top = sampleRate / 4; // 0 to a quarter of the rate
  const bins = size / 4;
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(pw * dpr);
  const h = Math.round(ph * dpr);
  const image = g.createImageData(w, h);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const hann = Float64Array.from({ length: size }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size));
  const mags = new Float64Array(bins);
  for (let x = 0; x < w; ++x) {
    const start = Math.floor((x * (frames - size)) / Math.max(1, w - 1));
    for (let i = 0; i < size; ++i) {
      let v = 0;
      for (const ch of channels) v += ch[start + i];
      re[i] = (v / channels.length) * hann[i];
      im[i] = 0;
    }
    fft(re, im);
    for (let b = 0; b < bins; ++b) mags[b] = Math.hypot(re[b], im[b]) / (size / 4);
    for (let y = 0; y < h; ++y) {
      const b = Math.floor(((h - 1 - y) * bins) / h);
      const db = 20 * Math.log10(mags[b] + 1e-12);
      const t = Math.max(0, Math.min(1, (db + 90) / 90));
      const o = (y * w + x) * 4;
      image.data[o] = 255 * Math.min(1, t * 1.6);
      image.data[o + 1] = 255 * Math.max(0, t * 1.6 - 0.6);
      image.data[o + 2] = 255 * (t < 0.4 ? t * 1.5 : Math.max(0, 1 - t) * 1.5);
      image.data[o + 3] = 255;
    }
  }
  g.putImageData(image, Math.round(x0 * dpr), Math.round(y0 * dpr));
  const kHz = top / 1000;
  const step = niceStep(kHz, Math.max(2, Math.floor(ph / 40)));
  const ticks = [];
  for (let k = 0; k <= kHz + 1e-9; k += step) ticks.push([k, y0 + ph * (1 - k / kHz), String(+k.toFixed(1))]);
  axes(f, frames / sampleRate, ticks, 'time (s)', 'kHz');
  $('spectrogram').nextElementSibling.textContent = `Spectrogram (0 to ${kHz.toFixed(1)} kHz)`;
}

// The fogs: 8 numbers each (time s, duration s, transposition, level, x, y,
// z, instance). Bars from start to end at the transposition (octaves up the
// axis), brighter when louder, coloured by place (left blue, right red);
// and each fog's place in the square, seen from above.
function placeColour(x, alpha) {
  const t = Math.max(0, Math.min(1, (x + 1) / 2));
  return `rgba(${Math.round(60 + 195 * t)},${Math.round(200 - 240 * Math.abs(t - 0.5))},${Math.round(255 - 195 * t)},${alpha})`;
}
const levelAlpha = (level) => Math.max(0.1, Math.min(1, (20 * Math.log10(Math.max(level, 1e-9)) + 60) / 60));

function drawGrains(grains, seconds, now = null) {
  const f = frame($('grains'));
  const { g, x0, y0, pw, ph } = f;
  let lo = 1;
  let hi = 1;
  let end = Math.max(seconds, 1e-3);
  for (let i = 0; i < grains.length; i += 8) {
    if (grains[i + 2] > 0) {
      lo = Math.min(lo, grains[i + 2]);
      hi = Math.max(hi, grains[i + 2]);
    }
    end = Math.max(end, grains[i]);
  }
  const oLo = Math.floor(Math.log2(lo) - 0.25);
  const oHi = Math.ceil(Math.log2(hi) + 0.25);
  const y = (tr) => y0 + (ph * (oHi - Math.log2(tr))) / (oHi - oLo);
  const ticks = [];
  for (let o = oLo; o <= oHi; ++o) ticks.push([o, y(2 ** o), String(2 ** o)]);
  axes(f, end, ticks, 'time (s)', 'transposition');
  for (let i = 0; i < grains.length; i += 8) {
    if (!(grains[i + 2] > 0)) continue;
    const x = x0 + (pw * grains[i]) / end;
    const w = Math.max(1.5, (pw * grains[i + 1]) / end);
    g.fillStyle = placeColour(grains[i + 4], levelAlpha(grains[i + 3]));
    g.fillRect(x, y(grains[i + 2]) - 1.5, Math.min(w, x0 + pw - x), 3);
  }
  if (now !== null) {
    g.strokeStyle = '#fff';
    g.beginPath();
    g.moveTo(x0 + (pw * now) / end, y0);
    g.lineTo(x0 + (pw * now) / end, y0 + ph);
    g.stroke();
  }
  const p = frame($('field'), { left: 40, right: 40, top: 20, bottom: 20 });
  const side = Math.min(p.pw, p.ph);
  const fx = p.x0 + (p.pw - side) / 2;
  const fy = p.y0 + (p.ph - side) / 2;
  p.g.strokeStyle = '#555';
  p.g.strokeRect(fx, fy, side, side);
  p.g.fillStyle = '#ccc';
  p.g.font = '12px system-ui, sans-serif';
  p.g.textAlign = 'center';
  p.g.textBaseline = 'bottom';
  p.g.fillText('front', fx + side / 2, fy - 2);
  p.g.textBaseline = 'top';
  p.g.fillText('back', fx + side / 2, fy + side + 2);
  p.g.textBaseline = 'middle';
  p.g.textAlign = 'right';
  p.g.fillText('left', fx - 3, fy + side / 2);
  p.g.textAlign = 'left';
  p.g.fillText('right', fx + side + 3, fy + side / 2);
  for (let i = 0; i < grains.length; i += 8) {
    p.g.fillStyle = placeColour(grains[i + 4], 0.5 * levelAlpha(grains[i + 3]));
    p.g.beginPath();
    p.g.arc(fx + (side * (grains[i + 4] + 1)) / 2, fy + (side * (1 - grains[i + 5])) / 2, 3 + 1.5 * grains[i + 6], 0, 2 * Math.PI);
    p.g.fill();
  }
  document.body.dataset.grains = String(grains.length / 8);
  $('grains-caption').dataset.count = String(grains.length / 8);
}

// ---------------------------------------------------------------- transport

async function render() {
  await stop();
  say('Rendering…');
  const text = score.value;
  const t0 = performance.now();
  const r = await edor.render(text, { name: scoreName });
  const wall = (performance.now() - t0) / 1000;
  if (score.value !== text) return r; // edited meanwhile: the result is already stale
  // A render's refusals replace the marks; a render that ran keeps the check's.
  if (r.errors.length || !r.channels.length) showErrors(r.errors);
  consoleLines([...r.console, ...r.outlets, ...(r.failure ? [r.failure] : [])], true);
  clearResults();
  if (!r.channels.length) {
    say(r.errors.length ? `Not rendered: ${r.errors.length} error(s) in the score.` : `Not rendered: ${r.failure}`);
    return r;
  }
  const seconds = r.channels[0].length / r.sampleRate;
  say(`Rendered ${seconds.toFixed(2)} s, ${r.channels.length} channel(s), ${r.fogsStarted} fogs, ` +
      `in ${wall.toFixed(2)} s (${(seconds / wall).toFixed(1)}× real time).`);
  lastRender = { channels: r.channels, sampleRate: r.sampleRate, grains: r.grains, seconds };
  drawAll();
  downloadUrl = URL.createObjectURL(wavFile(r.channels, r.sampleRate));
  const link = $('download');
  link.href = downloadUrl;
  link.download = scoreName.replace(/\.score$/, '') + '.wav';
  link.hidden = false;
  return r;
}

function drawAll() {
  if (!lastRender) return;
  drawWave(lastRender.channels, lastRender.sampleRate);
  drawSpectrogram(lastRender.channels, lastRender.sampleRate);
  drawGrains(lastRender.grains, lastRender.seconds);
}

// Live: the fogs as they come, drawn a few times a second.
let liveGrains = null;
let liveStart = 0;
let liveTimer = 0;

function addLiveGrains(chunk) {
  if (!chunk || !chunk.length) return;
  const grown = new Float64Array(liveGrains.length + chunk.length);
  grown.set(liveGrains);
  grown.set(chunk, liveGrains.length);
  liveGrains = grown;
}

async function play() {
  const text = score.value;
  liveGrains = new Float64Array(0);
  const r = await edor.play(text, {
    name: scoreName,
    onLevel: (m) => {
      $('level').value = Math.min(1, m.peak);
      $('fogs').textContent = `${m.fogs} fogs`;
      consoleLines(m.lines);
      addLiveGrains(m.grains);
    },
  });
  if (r.errors.length) showErrors(r.errors);
  if (!r.channels) {
    say(`Not playing: ${r.errors.length} error(s) in the score.`);
    return;
  }
  clearResults();
  consoleLines([], true);
  say(`Playing (${r.channels} channel(s)${r.channels > 2 ? ', the first two heard' : ''}).`);
  $('stop').disabled = false;
  liveStart = performance.now();
  clearInterval(liveTimer);
  liveTimer = setInterval(() => {
    const now = (performance.now() - liveStart) / 1000;
    drawGrains(liveGrains, Math.max(5, now * 1.1), now);
  }, 100);
  r.ended.then(() => {
    clearInterval(liveTimer);
    if (score.value === text) drawGrains(liveGrains, 0);
    $('level').value = 0;
    $('stop').disabled = true;
    if (!edor.playing()) say('Stopped.');
  });
}

async function stop() {
  await edor.stop();
  $('level').value = 0;
  $('stop').disabled = true;
  if ($('status').textContent.startsWith('Playing')) say('Stopped.');
}

// ---------------------------------------------------------------- sharing

// The score travels in the fragment: deflated, then base64url.
async function packScore(text) {
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// A link is anyone's: at most a megabyte of score comes out of it.
const largestSharedScore = 1 << 20;
async function unpackScore(packed) {
  const bin = atob(packed.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > largestSharedScore) {
      await reader.cancel();
      throw new Error('too long');
    }
    parts.push(value);
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(await new Blob(parts).arrayBuffer());
}

async function share() {
  const url = new URL(location.href);
  url.hash = 'score=' + (await packScore(score.value));
  history.replaceState(null, '', url);
  try {
    await navigator.clipboard.writeText(url.href);
    say('Link copied: it opens the page with this score.');
  } catch {
    say('The address bar holds a link that opens the page with this score.');
  }
  return url.href;
}

async function scoreFromUrl() {
  const m = /^#score=([A-Za-z0-9_-]+)$/.exec(location.hash);
  if (!m) return null;
  try {
    return await unpackScore(m[1]);
  } catch {
    say('The link holds no score this page can read.');
    return null;
  }
}

function saySounds() {
  const held = edor.midiFile();
  const list = edor.sounds();
  $('sounds').textContent = [list.length ? `Sounds: ${list.join(', ')}` : '', held ? `MIDI: ${held}` : '']
    .filter(Boolean).join('; ');
  $('no-midi').hidden = !held;
}

// A sound file, or a MIDI file (.mid) that the score then plays through its midi lines.
async function loadFile(file) {
  try {
    if (/\.midi?$/i.test(file.name)) {
      clearResults();  // rendered without it
      await edor.loadMidiFile(file.name, await file.arrayBuffer());
      say(`Loaded ${file.name}: the score plays it through its midi lines.`);
    } else {
      const s = await edor.loadSoundFile(file.name, await file.arrayBuffer());
      say(`Loaded ${s.name}: ${s.channels} channel(s), ${(s.frames / s.sampleRate).toFixed(2)} s at ${s.sampleRate} Hz (use: buffer NAME ${s.name}).`);
    }
  } catch (e) {
    say(`Could not load ${file.name}: ${e.message || e}`);
  }
  saySounds();
  await check();
}

async function addSound() {
  const file = $('sound').files[0];
  if (file) await loadFile(file);
}

$('render').addEventListener('click', render);
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);
$('share').addEventListener('click', share);
$('sound').addEventListener('change', addSound);
$('no-midi').addEventListener('click', async () => {
  await edor.clearMidi();
  clearResults();
  say('No MIDI file: the score plays alone.');
  saySounds();
  await check();
});
// Files dropped anywhere on the page load as the button loads them.
document.addEventListener('dragover', (ev) => ev.preventDefault());
document.addEventListener('drop', async (ev) => {
  ev.preventDefault();
  for (const file of ev.dataTransfer?.files ?? []) await loadFile(file);
});
document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
    ev.preventDefault();
    if (!$('play').disabled) play();
  } else if (ev.key === 'Escape' && edor.playing()) {
    ev.preventDefault();
    stop();
  }
});
let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(drawAll, 150);
});

for (const id of ['wave', 'spectrogram', 'grains', 'field']) blank($(id));
try {
  await edor.ready;
} catch (e) {
  const m = $('missing');
  m.textContent = `The page cannot run: ${e.message || e}`;
  m.hidden = false;
  say('Not ready: the module is missing.');
  throw e;
}
drawGutter();
const shared = await scoreFromUrl();
await loadExamples(shared === null);
if (shared !== null) {
  $('example').value = '';
  setText(shared, 'score');
  await check();
}
for (const id of ['play', 'render']) $(id).disabled = false;
document.body.dataset.ready = 'true';
say('Ready.');
