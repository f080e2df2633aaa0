// A failing verify's report kept as a CI job's artifact: the report folder copied to a fresh folder,
// the references gone, opened in a real browser (Debian's headless Chromium, driven by
// playwright-core). Every picture it shows loads from inside it and shows drawn pixels.
//
//   node tests/browser/snapshot_report.mjs QUORVEL_BINARY
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { finish, launchBrowser, readPixels, step } from './harness.mjs';

// First, so that a test that cannot run leaves nothing behind.
const browser = await launchBrowser();

const quorvel = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-snapshot-report-'));
const env = { ...process.env, QUORVEL_DEVICE: path.join(work, 'phone'), LANG: 'C.UTF-8' };
for (const name of Object.keys(env)) if (/^(TEST_|GTEST_)/.test(name)) delete env[name];
const references = path.join(work, 'references');

const narrow = ['--screens', '390x844', '--appearances', 'light'];
execFileSync(quorvel, ['snapshot', 'record', references, ...narrow], { env, stdio: 'pipe' });
// A changed surface (another picture of the same size in its place: reference, now and difference)
// and a missing one (only what is drawn now).
const finder = path.join(references, '390x844');
fs.copyFileSync(path.join(finder, 'view_finder-failed-en.png'), path.join(finder, 'view_finder-prompting-en.png'));
fs.rmSync(path.join(finder, 'Quorvel_Widget-systemSmall_light-en.png'));
const report = path.join(work, 'report');
try {
  execFileSync(quorvel, ['snapshot', 'verify', references, '--report', report], { env, stdio: 'pipe' });
  throw new Error('verify passed with a changed and a missing reference');
} catch (error) {
  if (error.status !== 1) throw error;
}
// Kept as an artifact: copied elsewhere, and the references no longer there.
const artifact = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-snapshot-artifact-'));
fs.cpSync(report, artifact, { recursive: true });
fs.rmSync(references, { recursive: true, force: true });
fs.rmSync(report, { recursive: true, force: true });

const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
page.setDefaultTimeout(30000);

// The size of what the browser drew for an element and how many different colours it has.
function coloursDrawn(locator) {
  return readPixels(browser, locator, (data, width, height) => {
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
    return { width, height, colours: colours.size };
  });
}

try {
  await page.goto('file://' + path.join(artifact, 'index.html'));
  const images = page.locator('img');

  await step('the copied report shows the changed surface three times and the missing one once', async () => {
    const count = await images.count();
    if (count !== 4) throw new Error(count + ' pictures');
  });

  await step('every picture loads from the copied folder', async () => {
    const broken = [];
    for (let i = 0; i < (await images.count()); i++) {
      const img = images.nth(i);
      await img.scrollIntoViewIfNeeded();
      const handle = await img.elementHandle();
      await page.waitForFunction((el) => el.complete, handle);
      if (!(await handle.evaluate((el) => el.naturalWidth > 0))) broken.push(await img.getAttribute('src'));
    }
    if (broken.length) throw new Error('not loaded: ' + broken.join(', '));
  });

  // A picture that did not load is drawn as a small broken-image icon with its caption; a drawn
  // surface is a phone's width of many colours (anti-aliased text and symbols over its background).
  await step('every picture shows drawn pixels', async () => {
    const blank = [];
    for (let i = 0; i < (await images.count()); i++) {
      const img = images.nth(i);
      await img.scrollIntoViewIfNeeded();
      const drawn = await coloursDrawn(img);
      if (drawn.width < 100 || drawn.height < 100 || drawn.colours < 3) blank.push((await img.getAttribute('src')) + ' ' + JSON.stringify(drawn));
    }
    if (blank.length) throw new Error('blank: ' + blank.join(', '));
  });
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(artifact, { recursive: true, force: true });
}
finish();
