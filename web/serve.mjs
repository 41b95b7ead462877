// Serves the playground on 127.0.0.1: web/ at /, the scores of examples/ at
// /examples/, the docs' pages (docs/*.md) at /docs/. Read-only, GET and HEAD
// only, no path outside those folders.
//   node web/serve.mjs [PORT]     (0: any free port; the URL is printed)
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const roots = [
  ['/examples/', path.resolve(here, '..', 'examples')],
  ['/docs/', path.resolve(here, '..', 'docs')],
  ['/', here],
];
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.score': 'text/plain; charset=utf-8',
  '.json': 'application/json',
  '.md': 'text/plain; charset=utf-8',
};
const hidden = new Set(['node_modules', 'package.json', 'package-lock.json', 'serve.mjs', 'test']);

// The file a URL path names, or null when it names none we serve.
export function fileFor(urlPath) {
  if (urlPath.length > 1024) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  for (const [prefix, root] of roots) {
    if (!decoded.startsWith(prefix)) continue;
    const rest = decoded.slice(prefix.length) || 'index.html';
    const file = path.resolve(root, rest);
    if (!file.startsWith(root + path.sep)) return null;
    if (prefix === '/' && hidden.has(rest.split('/')[0])) return null;
    if (prefix === '/docs/' && (rest.includes('/') || !rest.endsWith('.md'))) return null;
    return file;
  }
  return null;
}

function answer(res, status, text) {
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8' });
  res.end(text + '\n');
}

export function serve(port = 8080) {
  const server = http.createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') return answer(res, 405, 'only GET and HEAD');
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/examples/') {
      const names = fs.readdirSync(roots[0][1]).filter((n) => n.endsWith('.score')).sort();
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(names));
    }
    const file = fileFor(url.pathname);
    if (!file) return answer(res, 404, 'not found');
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) return answer(res, 404, 'not found');
      res.writeHead(200, {
        'content-type': types[path.extname(file)] || 'application/octet-stream',
        'content-length': st.size,
        'cache-control': 'no-cache',
      });
      if (req.method === 'HEAD') return res.end();
      fs.createReadStream(file).pipe(res);
    });
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await serve(Number(process.argv[2] ?? 8080));
  console.log(`edor playground: http://127.0.0.1:${server.address().port}/`);
}
