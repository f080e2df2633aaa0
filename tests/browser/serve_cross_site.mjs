// Another page on this machine (another port: the same site, not the same origin) reaching the
// phone's server through what any page may send: images with and without a referrer, a form posted
// into a frame and a no-cors fetch, each asking Phone mode to play a change of the system. Nothing
// changes: the phone's widget record is byte for byte what it was.
//
//   node tests/browser/serve_cross_site.mjs QUORVEL_BINARY
//
// Without playwright-core or the browser it skips, as harness.mjs says.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { finish, launchBrowser, startServer, step } from './harness.mjs';

const browser = await launchBrowser();
const quorvel = process.argv[2];
const device = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-cross-site-'));
const env = { ...process.env, QUORVEL_DEVICE: device, LANG: 'C.UTF-8' };
const record = path.join(device, 'WidgetCenter.json');


// A command-line client's Phone-mode drawing: the record exists, as after a page showed the phone.
function postPhoneMode(port) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/api/surfaces?mode=phone', headers: { 'Content-Length': 0 } },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      });
    request.on('error', reject);
    request.end();
  });
}

const { server, port } = await startServer(quorvel, env);
const target = `http://127.0.0.1:${port}/api/surfaces?mode=phone&change=system`;
const attacks = `<!doctype html><html><body>
<img id="bare" referrerpolicy="no-referrer" src="${target}">
<img id="referred" src="${target}&x=1">
<iframe name="sink"></iframe>
<form id="form" method="POST" action="${target}" target="sink"></form>
<script>
  window.done = Promise.all([
    ...[...document.images].map((img) => new Promise((resolve) => { img.onload = img.onerror = resolve; if (img.complete) resolve(); })),
    new Promise((resolve) => { document.querySelector('iframe').onload = resolve; document.getElementById('form').submit(); }),
    fetch(${JSON.stringify(target)}, { method: 'POST', mode: 'no-cors' }).catch(() => null),
  ]).then(() => 'done');
</script></body></html>`;
const other = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(attacks);
});
await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));

try {
  await step('a command-line client draws Phone mode with POST', async () => {
    const status = await postPhoneMode(port);
    if (status !== 200) throw new Error('status ' + status);
    if (!fs.existsSync(record)) throw new Error('no widget record was written');
  });
  const recorded = () => (fs.existsSync(record) ? fs.readFileSync(record) : Buffer.from('no record'));
  const before = recorded();
  await step('a page on another port sends its images, form and fetch', async () => {
    const page = await browser.newPage();
    page.setDefaultTimeout(30000);
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const result = await page.evaluate(() => window.done);
    if (result !== 'done') throw new Error('the page did not finish: ' + result);
    await page.close();
  });
  await step('the phone\'s widget record is as it was', async () => {
    const after = recorded();
    if (!after.equals(before)) throw new Error('the record changed: ' + after.toString().slice(0, 200));
  });
} finally {
  other.close();
  server.kill('SIGTERM');
  await browser.close();
  fs.rmSync(device, { recursive: true, force: true });
}
finish();
