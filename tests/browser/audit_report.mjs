// The audit's report in a real browser (Debian's headless Chromium, driven by playwright-core):
// each surface shows its picture with the outlines over it, judged by the pixels the browser
// draws, and the page opens on the summary, whose links lead to each new finding.
//
//   node tests/browser/audit_report.mjs QUORVEL_BINARY
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { finish, launchBrowser, readPixels, step } from './harness.mjs';

// First, so that a test that cannot run leaves nothing behind.
const browser = await launchBrowser();

const quorvel = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-audit-report-'));
const env = { ...process.env, QUORVEL_DEVICE: path.join(work, 'phone'), LANG: 'C.UTF-8' };
const out = path.join(work, 'report');

execFileSync(quorvel, ['settings', 'set', 'kWidget_devices', '["0.5","1","2","3"]'], { env, stdio: 'pipe' });
try {
  execFileSync(quorvel, ['audit', '--screens', '390x844', '--appearances', 'light', '--out', out], { env, stdio: 'pipe' });
} catch (error) {
  if (error.status !== 1) throw error;  // 1: findings not accepted, as our surfaces have
}

const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
page.setDefaultTimeout(30000);

// The share of an element's pixels, as the browser drew them, within `clip` from its top left corner,
// that `test` accepts.
function shareOfPixels(locator, clip, test) {
  return readPixels(browser, locator, (data, width, height, { clip, test }) => {
    const accept = new Function('r', 'g', 'b', 'return ' + test);
    const w = Math.min(clip.width, width), h = Math.min(clip.height, height);
    let hits = 0;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = (y * width + x) * 4;
        if (accept(data[i], data[i + 1], data[i + 2])) hits++;
      }
    }
    return hits / (w * h);
  }, { clip, test });
}

try {
  await page.goto('file://' + path.join(out, 'index.html'));

  // The view finder is a black screen with a white icon and line: drawn, most of it is dark.
  await step('the view finder shows its picture under the outlines', async () => {
    const img = page.locator('section[id="390x844/view_finder-prompting-en"] img');
    await img.scrollIntoViewIfNeeded();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());
    const dark = await shareOfPixels(img, { width: 390, height: 844 }, 'r < 40 && g < 40 && b < 40');
    if (dark < 0.8) throw new Error('only ' + (dark * 100).toFixed(1) + '% of the picture is dark');
  });

  // The medium widget's background picture covers it: hardly any of it is the page's white.
  await step('the medium widget shows its picture under the outlines', async () => {
    const img = page.locator('section[id="390x844/Quorvel_Widget-systemMedium_light-en"] img');
    await img.scrollIntoViewIfNeeded();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());
    const white = await shareOfPixels(img, { width: 340, height: 150 }, 'r > 245 && g > 245 && b > 245');
    if (white > 0.5) throw new Error((white * 100).toFixed(1) + '% of the widget is blank white');
  });

  await step('the report opens on the summary, whose links lead to each new finding', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    const first = await page.evaluate(() => document.querySelector('section').id);
    if (first !== 'summary') throw new Error('the first section is ' + first);
    const links = await page.locator('#summary a[href^="#390x844/"]').evaluateAll((as) => as.map((a) => a.getAttribute('href').slice(1)));
    if (links.length === 0) throw new Error('no links');
    const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), links);
    if (missing.length) throw new Error('links to nothing: ' + missing.slice(0, 3).join(', '));
    const finding = page.locator('#summary li a').first();
    const target = (await finding.getAttribute('href')).slice(1);
    await finding.click();
    await page.waitForFunction((id) => location.hash === '#' + id, target);
    const box = await page.evaluate((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: window.innerHeight, hash: location.hash };
    }, target);
    if (box.top < -1 || box.bottom > box.height + 1) throw new Error('the finding ' + target + ' is not in view after its link: ' + JSON.stringify(box));
  });
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
finish();
