// The native command as the oracle: renders to a float WAV and hands back
// its samples' digest. The digest is SHA-256 of the data chunk: the float
// samples, channels interleaved, little-endian.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.EDOR_BUILD || path.join(repo, 'build');
export const edorBinary = process.env.EDOR_BINARY || path.join(build, 'edor');
export const testCli = path.join(build, 'test_cli');

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'edor-web-'));
}

export function wavData(file) {
  const b = fs.readFileSync(file);
  let channels = 0;
  for (let p = 12; p + 8 <= b.length; ) {
    const id = b.toString('ascii', p, p + 4);
    const n = b.readUInt32LE(p + 4);
    if (id === 'fmt ') channels = b.readUInt16LE(p + 10);
    if (id === 'data') return { channels, data: b.subarray(p + 8, p + 8 + n) };
    p += 8 + n + (n & 1);
  }
  throw new Error(file + ': no data chunk');
}

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// Interleaves [Float32Array per channel] into the bytes a float WAV holds.
export function interleaved(channels) {
  const n = channels.length;
  const frames = n ? channels[0].length : 0;
  const all = new Float32Array(frames * n);
  for (let c = 0; c < n; ++c) for (let i = 0; i < frames; ++i) all[i * n + c] = channels[c][i];
  return Buffer.from(all.buffer);
}

// `edor render SCORE` with extra options: {status, stderr, channels, frames, digest}.
export function nativeRender(score, args = []) {
  const dir = tempDir();
  const out = path.join(dir, 'out.wav');
  const r = spawnSync(edorBinary, ['render', score, '-o', out, '--quiet', ...args], { encoding: 'utf8' });
  const result = { status: r.status, stderr: r.stderr };
  if (r.status === 0) {
    const { channels, data } = wavData(out);
    Object.assign(result, { channels, frames: data.length / 4 / channels, digest: sha256(data) });
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return result;
}

// A float WAV of the channels, written by hand.
export function writeFloatWav(file, channels, sampleRate) {
  const data = interleaved(channels);
  const n = channels.length;
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(3, 20);
  head.writeUInt16LE(n, 22);
  head.writeUInt32LE(sampleRate, 24);
  head.writeUInt32LE(sampleRate * n * 4, 28);
  head.writeUInt16LE(n * 4, 32);
  head.writeUInt16LE(32, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}

// The soak test's random score (sixty seconds of it), written by the test
// itself; null when its binary is not built.
export function soakScore(dir) {
  if (!fs.existsSync(testCli)) return null;
  const file = path.join(dir, 'soak.score');
  // Only its score is wanted here: the soak's own checks are the suite's.
  spawnSync(testCli, ['--gtest_filter=Soak.*'], {
    env: { ...process.env, EDOR_SOAK_SECONDS: '60', EDOR_SOAK_SCORE: file },
    stdio: 'ignore',
  });
  return fs.existsSync(file) ? file : null;
}

// A two-channel test sound: a falling sweep left, a decaying click train right.
export function testSound(sampleRate = 44100, frames = 22050) {
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) {
    left[i] = Math.fround(0.5 * Math.sin((2 * Math.PI * (900 - (600 * i) / frames) * i) / sampleRate));
    right[i] = Math.fround(i % 441 < 20 ? Math.exp(-(i % 441) / 4) : 0);
  }
  return [left, right];
}

export const examples = fs
  .readdirSync(path.join(repo, 'examples'))
  .filter((n) => n.endsWith('.score'))
  .sort();

// What `edor check FILE` lists, without its count line.
export function nativeCheck(file) {
  const r = spawnSync(edorBinary, ['check', file], { encoding: 'utf8' });
  return r.stderr.split('\n').filter((l) => l && !l.startsWith(file + ': '));
}
