// What every browser test shares: Debian's headless Chromium through playwright-core, named steps
// that go on after a failure, the summary and exit status, and pictures read back as drawn.
//
// Without playwright-core or the browser a test skips (exit 77, which ctest counts as skipped), saying
// which is missing; with QUORVEL_REQUIRE_BROWSER set, as scripts/test.sh sets it, that is a failure.
import fs from 'node:fs';
import { spawn } from 'node:child_process';

const kSkipped = 77;

function cannotRun(reason) {
  if (process.env.QUORVEL_REQUIRE_BROWSER) {
    console.log('FAIL ' + reason);
    process.exit(1);
  }
  console.log('SKIP ' + reason + ' (scripts/test.sh installs it)');
  process.exit(kSkipped);
}

// The browser, started headless; skips the test when it cannot be.
export async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (error) {
    cannotRun(String(error.message).split('\n')[0]);
  }
  const executablePath = process.env.CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(executablePath)) cannotRun('Cannot find the browser at ' + executablePath);
  return chromium.launch({
    executablePath,
    headless: true,
    // As root, and on a machine whose network is closed: no sandbox, no background connections.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

const failures = [];
let passed = 0;

// One named check; a failure is said in one line and the next step still runs.
export async function step(name, body) {
  try {
    await body();
    passed++;
    console.log('ok   ' + name);
  } catch (error) {
    failures.push(name);
    console.log('FAIL ' + name + ': ' + String(error.message).split('\n')[0]);
  }
}

// Says how the steps went and ends the test with its status.
export function finish(extra = '') {
  console.log(`${passed} passed, ${failures.length} failed${extra}`);
  process.exit(failures.length ? 1 : 0);
}

// The pixels the browser drew for an element: a screenshot read back in a page of its own, where a
// canvas may read it (a file's picture would taint the canvas). `measure` runs in that page on the
// pixels' RGBA bytes, the width and the height, with `arg`, and its answer is returned.
export async function readPixels(browser, locator, measure, arg) {
  const shot = await locator.screenshot();
  const reader = await browser.newPage();
  try {
    return await reader.evaluate(async ({ png, source, arg }) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + png;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const data = g.getImageData(0, 0, img.width, img.height).data;
      return new Function('return ' + source)()(data, img.width, img.height, arg);
    }, { png: shot.toString('base64'), source: measure.toString(), arg });
  } finally {
    await reader.close();
  }
}

// `quorvel serve` on a port it picks, in `env`: resolves with the server, its address as it names it
// in its first line, and the port.
export function startServer(quorvel, env) {
  const server = spawn(quorvel, ['serve', '--port', '0', '--lang', 'en'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the server named no address within 30 s')), 30000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/http:\/\/\S+?:(\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve({ server, url: match[0], port: Number(match[1]) });
      }
    });
    server.on('exit', (code) => reject(new Error('the server ended with ' + code)));
  });
}
