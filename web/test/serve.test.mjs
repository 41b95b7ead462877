// The playground's server serves web/ and the examples, and nothing else.
import assert from 'node:assert/strict';
import http from 'node:http';
import test from 'node:test';
import { serve } from '../serve.mjs';
import { examples } from './native.mjs';

const server = await serve(0);
const port = server.address().port;
test.after(() => server.close());

// A raw request, so that paths reach the server as written.
function request(method, path) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('what it serves and what it refuses', async () => {
  const cases = [
    ['the page', 'GET', '/', 200, /text\/html/],
    ['a script', 'GET', '/edor.js', 200, /text\/javascript/],
    ['the module', 'HEAD', '/gen/edor.wasm', 200, /application\/wasm/],
    ['the list of examples', 'GET', '/examples/', 200, /application\/json/],
    ['an example', 'GET', '/examples/vowel.score', 200, /text\/plain/],
    ['the score format', 'GET', '/docs/score.md', 200, /text\/plain/],
    ['the reference', 'GET', '/docs/reference.md', 200, /text\/plain/],
    ['a doc that is no page', 'GET', '/docs/edor.1', 404],
    ['above the docs', 'GET', '/docs/..%2fMakefile', 404],
    ['a folder above', 'GET', '/../README.md', 404],
    ['a folder above, escaped', 'GET', '/%2e%2e/README.md', 404],
    ['a folder above the examples', 'GET', '/examples/..%2fMakefile', 404],
    ['an absolute path', 'GET', '/%2fetc%2fpasswd', 404],
    ['a NUL', 'GET', '/index.html%00.js', 404],
    ['bad escaping', 'GET', '/%zz', 404],
    ['the tests', 'GET', '/test/serve.test.mjs', 404],
    ['the packages', 'GET', '/node_modules/puppeteer-core/package.json', 404],
    ['the server itself', 'GET', '/serve.mjs', 404],
    ['a folder', 'GET', '/gen', 404],
    ['a long path', 'GET', '/' + 'a'.repeat(5000), 404],
    ['a write', 'POST', '/index.html', 405],
    ['a delete', 'DELETE', '/index.html', 405],
  ];
  for (const [what, method, path, status, type] of cases) {
    const r = await request(method, path);
    assert.equal(r.status, status, what);
    if (type) assert.match(r.type, type, what);
  }
  assert.deepEqual(JSON.parse((await request('GET', '/examples/')).body), examples);
});
