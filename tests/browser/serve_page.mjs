// The live phone page in a real browser (Debian's headless Chromium, driven by playwright-core):
// tap a widget button, change the settings from a terminal and see the page redraw without a
// reload (in ten tabs at once, too), share a RAW photo, fail an unlock, keep the phone in the
// address, show a settings change in Phone mode only after the reload, and redraw after a build.
//
//   node tests/browser/serve_page.mjs QUORVEL_BINARY [SCREENSHOT_FOLDER]
//
// Without playwright-core or the browser it skips, as harness.mjs says.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { finish, launchBrowser, startServer, step } from './harness.mjs';

// First, so that a test that cannot run leaves nothing behind.
const browser = await launchBrowser();

const quorvel = process.argv[2];
const shots = process.argv[3] || fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-page-'));
fs.mkdirSync(shots, { recursive: true });
const device = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-browser-phone-'));
const env = { ...process.env, QUORVEL_DEVICE: device, LANG: 'C.UTF-8' };

function settings(...args) {
  execFileSync(quorvel, ['settings', ...args], { env, stdio: 'pipe' });
}


settings('set', 'kWidget_devices', '["0.5","1","2","3"]');
const { server, url } = await startServer(quorvel, env);
// One browser profile, as an engineer's: its tabs share the browser's six connections to the server.
const context = await browser.newContext({ viewport: { width: 2400, height: 1000 } });
const page = await context.newPage();
const requests = [];
page.on('request', (request) => requests.push(request.url()));
page.setDefaultTimeout(30000);

try {
  await page.goto(url);
  const medium = page.locator('#home .widget[data-family="systemMedium"]');

  // Written from the medium widget's view code and the platform's rules: the background picture
  // (its name, top-left-most) and then one link per lens and the front camera, leading to trailing.
  await step('the VoiceOver cursor steps through the medium widget in order, next and previous', async () => {
    const expected = ['bg_image1, image', '0.5×, link', '1×, link', '2×, link', '3×, link', 'selfie_image, link'];
    await medium.locator('.ax-outline').first().waitFor({ state: 'attached' });
    await page.locator('#voiceover').check();
    const said = [await page.locator('#vo-spoken').textContent()];
    for (let i = 1; i < expected.length; i++) {
      await page.locator('#vo-next').click();
      said.push(await page.locator('#vo-spoken').textContent());
    }
    if (JSON.stringify(said) !== JSON.stringify(expected)) throw new Error('VoiceOver said ' + JSON.stringify(said));
    const current = medium.locator('.ax-outline.ax-current');
    if ((await current.getAttribute('data-spoken')) !== 'selfie_image, link') throw new Error('the outline under the cursor is not the last one');
    await page.screenshot({ path: path.join(shots, 'voiceover.png'), fullPage: true });
    await page.locator('#vo-prev').click();
    const back = await page.locator('#vo-spoken').textContent();
    if (back !== '3×, link') throw new Error('previous said ' + back);
    await page.locator('#voiceover').uncheck();
  });

  // The outlines are cut to the widget: none reaches outside the small widget's box.
  await step('the small widget\'s outlines stay inside the widget', async () => {
    await page.locator('#voiceover').check();
    const small = page.locator('#home .widget[data-family="systemSmall"]');
    const box = await small.boundingBox();
    const frames = await small.locator('.ax-outline').evaluateAll((all) => all.map((o) => o.getBoundingClientRect().toJSON()));
    const scroll = await page.evaluate(() => ({ x: window.scrollX, y: window.scrollY }));
    if (frames.length === 0) throw new Error('no outlines');
    const outside = frames.filter((f) => f.left + scroll.x < box.x - 0.5 || f.top + scroll.y < box.y - 0.5 ||
      f.right + scroll.x > box.x + box.width + 0.5 || f.bottom + scroll.y > box.y + box.height + 0.5);
    await page.locator('#voiceover').uncheck();
    if (outside.length) throw new Error(outside.length + ' outlines reach outside the widget ' + JSON.stringify(box) + ': ' + JSON.stringify(outside[0]));
  });

  // Stepping back from the bottom of the page brings the element above the window into view
  // below the sticky header, not under it.
  await step('Previous shows the current element below the sticky header', async () => {
    await page.setViewportSize({ width: 2400, height: 500 });
    try {
      await page.locator('#voiceover').check();
      await page.evaluate(() => document.getElementById('vo-next').click());
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.evaluate(() => document.getElementById('vo-prev').click());
      const placed = await page.evaluate(() => {
        const current = document.querySelector('.ax-outline.ax-current').getBoundingClientRect();
        return { top: current.top, bottom: current.bottom, header: document.querySelector('header').getBoundingClientRect().bottom, height: window.innerHeight };
      });
      if (placed.top < placed.header || placed.bottom > placed.height) throw new Error('the current element is at ' + JSON.stringify(placed));
    } finally {
      await page.locator('#voiceover').uncheck();
      await page.setViewportSize({ width: 2400, height: 1000 });
    }
  });

  await step('tapping "2×" opens the host app with device 2', async () => {
    await medium.getByRole('button', { name: '2×', exact: true }).click();
    await page.locator('#opened', { hasText: 'quorvelapp://widget_open?device=2' }).waitFor();
    await page.screenshot({ path: path.join(shots, 'tapped.png'), fullPage: true });
  });

  // A small widget is one tap target: a tap on its "1×" button (top right: x 85-145, y 13-73 of
  // the 158-point widget) launches the app; the button's own URL does nothing.
  await step('tapping "1×" on the small widget launches the app, not a lens', async () => {
    const small = page.locator('#home .widget[data-family="systemSmall"]');
    if (await small.getByRole('button', { name: '1×', exact: true }).count() !== 0) throw new Error('the small widget offers its buttons as targets');
    await small.locator('.widget-tap').click({ position: { x: 115, y: 43 } });
    const said = page.locator('#opened', { hasText: 'the whole widget launched the host app' });
    await said.waitFor();
    const text = await said.textContent();
    if (text.includes('opened quorvelapp://')) throw new Error('a lens was opened: ' + text);
    if (!text.includes('quorvelapp://widget_open?device=1) does nothing')) throw new Error('the ignored button is not named: ' + text);
    if (!(await small.evaluate((e) => e.classList.contains('tapped-whole')))) throw new Error('the widget is not shown tapped as a whole');
    const untappable = await small.locator('.ax-outline[data-tappable="false"]').count();
    if (untappable !== 4) throw new Error(untappable + ' of the small widget\'s four links are marked not tappable');
    if (await medium.locator('.ax-outline[data-tappable="false"]').count() !== 0) throw new Error('a medium widget\'s link is marked not tappable');
    const spoken = await small.locator('.ax-outline[data-tappable="false"]').first().getAttribute('data-spoken');
    if (!spoken.endsWith(', not tappable')) throw new Error('VoiceOver\'s bar would say ' + spoken);
    await page.screenshot({ path: path.join(shots, 'small-tapped.png'), fullPage: true });
  });

  await step('a device list set in a terminal redraws the page without a reload', async () => {
    await page.evaluate(() => { window.quorvelPageMark = 'still the same page'; });
    const changed = Date.now();
    settings('set', 'kWidget_devices', '["1","5"]');
    await medium.getByRole('button', { name: '5×', exact: true }).waitFor();
    console.log('     redrawn ' + (Date.now() - changed) + ' ms after the change');
    if (await medium.getByRole('button', { name: '0.5×', exact: true }).count() !== 0) throw new Error('the old buttons are still there');
    if (await page.evaluate(() => window.quorvelPageMark) !== 'still the same page') throw new Error('the page was reloaded');
    await page.screenshot({ path: path.join(shots, 'redrawn.png'), fullPage: true });
  });

  // With ["1","5"] the medium widget's three buttons (64 points, 16 apart) sit at x 57-121,
  // 137-201 and 217-281: its middle (169) is the "5×" button.
  await step('the keyboard taps the medium widget as a whole off every link, and meets its links left to right', async () => {
    const small = page.locator('#home .widget[data-family="systemSmall"]');
    await medium.getByRole('button', { name: '5×', exact: true }).click();
    await page.locator('#opened', { hasText: 'opened quorvelapp://widget_open' }).waitFor();
    if (await small.evaluate((e) => e.classList.contains('tapped-whole'))) throw new Error('the small widget still shows the earlier tap');
    await medium.locator('.widget-tap').focus();
    await page.keyboard.press('Enter');
    const text = await page.locator('#opened', { hasText: 'the whole widget' }).textContent();
    if (text.includes('opened quorvelapp://') || !text.includes('launched the host app')) throw new Error('Enter on the whole widget: ' + text);
    const order = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => [document.activeElement.getAttribute('aria-label'), parseFloat(document.activeElement.style.left)]));
    }
    const lefts = order.map((o) => o[1]);
    if (order[0][0] !== '1×' || order[1][0] !== '5×' || !(lefts[0] < lefts[1] && lefts[1] < lefts[2])) throw new Error('tab order ' + JSON.stringify(order));
  });

  await step('ten tabs of the page all load, and each redraws after a change made in a terminal', async () => {
    const tabs = await Promise.all(Array.from({ length: 10 }, () => context.newPage()));
    try {
      await Promise.all(tabs.map(async (tab) => {
        tab.setDefaultTimeout(30000);
        await tab.goto(url);
        await tab.locator('#home .widget[data-family="systemMedium"]').getByRole('button', { name: '5×', exact: true }).waitFor();
      }));
      settings('set', 'kWidget_devices', '["1","7"]');
      await Promise.all(tabs.map((tab) =>
        tab.locator('#home .widget[data-family="systemMedium"]').getByRole('button', { name: '7×', exact: true }).waitFor()));
      await medium.getByRole('button', { name: '7×', exact: true }).waitFor();
    } finally {
      await Promise.all(tabs.map((tab) => tab.close()));
    }
  });

  await step('pressing the control opens the host app', async () => {
    await page.locator('#control-center').getByRole('button', { name: 'Tessiq Camera' }).click();
    await page.locator('#opened', { hasText: 'opened quorvelapp://widget_open (URLLaunchAppIntent)' }).waitFor();
  });

  await step('sharing a .CR3 shows "Importing RAW photo…", then the host app opened with the photo', async () => {
    const bytes = Buffer.concat([Buffer.from('II*\0'), Buffer.alloc(70000, 7)]);
    await page.setInputFiles('#file', { name: 'IMG_0042.CR3', mimeType: 'application/octet-stream', buffer: bytes });
    await page.locator('#share-log', { hasText: 'Importing RAW photo…' }).waitFor();
    await page.locator('#opened', { hasText: 'quorvelapp://shared_photo' }).waitFor();
    await page.locator('#share-result', { hasText: 'IMG_0042.CR3' }).waitFor();
    const inbox = path.join(device, 'Containers/Shared/AppGroup/group.quorvel/shared_photos');
    const files = fs.readdirSync(inbox);
    if (files.length !== 1 || !fs.readFileSync(path.join(inbox, files[0])).equals(bytes)) throw new Error('the inbox does not hold the photo whole');
    await page.screenshot({ path: path.join(shots, 'shared.png'), fullPage: true });
  });

  await step('a failed unlock shows the retry label', async () => {
    await page.getByRole('button', { name: 'Unlock fails' }).click();
    await page.locator('#locked-label', { hasText: '解锁失败，点击重试' }).waitFor();
    await page.screenshot({ path: path.join(shots, 'unlock-failed.png'), fullPage: true });
  });

  // Written from the view finder's and the overlay's view code: the icon and the line; the spinner and the line.
  await step('the view finder and the share overlay have their elements outlined', async () => {
    const said = async (where) => page.locator(where + ' .ax-outline').evaluateAll((all) => all.map((o) => o.dataset.spoken));
    const finder = await said('#locked');
    if (JSON.stringify(finder) !== JSON.stringify(['icon_c, image', '解锁失败，点击重试'])) throw new Error('the view finder: ' + JSON.stringify(finder));
    const overlay = await said('#share-phone');
    if (overlay.length !== 2 || overlay[0] !== 'In progress') throw new Error('the share overlay: ' + JSON.stringify(overlay));
  });

  await step('the page keeps its phone in its address: a reload shows the same phone, and the banner waits for the user', async () => {
    await page.selectOption('#screen', '375x667');
    await page.selectOption('#text', 'accessibility2');
    await page.waitForURL(/screen=375x667/);
    const address = new URL(page.url());
    if (address.searchParams.get('text') !== 'accessibility2') throw new Error('the text size is not in the address: ' + page.url());
    const fresh = await context.newPage();
    try {
      await fresh.goto(page.url());
      await fresh.locator('#locked-label').filter({ hasText: /./ }).waitFor();
      // The phone is drawn once the page has read its address: waited for, not read at once.
      await fresh.waitForFunction(() => document.querySelector('#home')?.style.width === '375px', null, { timeout: 10000 })
        .catch(async () => { throw new Error('drawn at ' + await fresh.locator('#home').evaluate((e) => e.style.width)); });
      for (const [id, value] of [['screen', '375x667'], ['text', 'accessibility2'], ['lang', 'en'], ['mode', 'preview']])
        if (await fresh.locator('#' + id).inputValue() !== value) throw new Error(id + ' is not ' + value + ' after a reload');
      // The view finder ran for the page's own start: nothing the user did, nothing in the banner.
      const banner = await fresh.locator('#opened').textContent();
      if (banner !== 'nothing opened yet') throw new Error('the banner shows "' + banner + '" before the user did anything');
      // Values the phone does not offer fall back to its defaults, not to the first option.
      const bogus = new URL(url);
      bogus.search = '?text=bogus&screen=bogus&lang=bogus&os=bogus&appearance=bogus&mode=bogus';
      await fresh.goto(bogus.toString());
      await fresh.locator('#locked-label').filter({ hasText: /./ }).waitFor();
      const defaults = (await (await fresh.request.get(new URL('/api/phone', url).toString())).json()).defaults;
      for (const [id, value] of [['screen', defaults.screen], ['text', 'large'], ['lang', defaults.lang], ['os', defaults.os],
        ['appearance', 'light'], ['mode', 'preview']])
        if (await fresh.locator('#' + id).inputValue() !== value) throw new Error(id + ' is not its default ' + value + ' for a bogus address');
    } finally {
      await fresh.close();
    }
    await page.goto(url);
  });

  await step('Phone mode: a settings change shows only after the system reloads the widget', async () => {
    await page.selectOption('#mode', 'phone');
    await page.locator('#phone-panel').waitFor();
    await page.locator('#reload-notes li').first().waitFor();
    const picture = () => medium.locator('img').getAttribute('src');
    const before = await picture();
    settings('set', 'kWidget_bg_color', '"2"');
    // The page hears of the change and redraws, but the phone still shows the last reload's drawing.
    await page.locator('#reload-notes li.stale[data-kind="Quorvel_Widget"]', { hasText: 'Shows old settings since' }).waitFor();
    await page.locator('#home .widget[data-family="systemMedium"][data-stale="true"]').waitFor();
    if (await picture() !== before) throw new Error('the widget changed before the system reloaded it');
    await page.screenshot({ path: path.join(shots, 'phone-stale.png'), fullPage: true });
    await page.getByRole('button', { name: 'To the next reload' }).click();
    await page.locator('#opened', { hasText: 'Quorvel_Widget (policy, budget)' }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#reload-notes li.stale').length === 0);
    if (await picture() === before) throw new Error('the reload did not draw the new background');
    // A reload the host app asks for in the foreground: at once, free.
    await page.getByRole('button', { name: 'Reload widgets (foreground)' }).click();
    await page.locator('#opened', { hasText: 'host app (foreground), free' }).waitFor();
    await page.screenshot({ path: path.join(shots, 'phone-reloaded.png'), fullPage: true });
    await page.selectOption('#mode', 'preview');
    await page.locator('#phone-panel').waitFor({ state: 'hidden' });
  });

  // Each page is a phone of its own: another tab's language is no change of this one's system. Two
  // Phone-mode tabs that took each other's phone for a change reloaded the widgets without end.
  await step('two Phone-mode tabs on different phones leave each other\'s widgets alone', async () => {
    const record = () => JSON.parse(fs.readFileSync(path.join(device, 'WidgetCenter.json'), 'utf8'));
    const systemChanges = () => Object.values(record().widgets).filter((w) => w.last && w.last.reason === 'system change').length;
    const phone = await (await page.request.get(new URL('/api/phone', url).toString())).json();
    const other = phone.languages.find((l) => l !== 'en');
    // Another language where the extensions ship one; otherwise another text size, as much a change of the system.
    const second = other ? 'lang=' + other : 'text=accessibility2';
    const tab = async (query) => {
      const t = await context.newPage();
      t.setDefaultTimeout(30000);
      const address = new URL(url);
      address.search = '?mode=phone&' + query;
      await t.goto(address.toString());
      await t.locator('#reload-notes li').first().waitFor();
      return t;
    };
    const tabs = [];
    try {
      tabs.push(await tab('lang=en'));
      const generation = record().generation;
      tabs.push(await tab(second));
      if (record().generation !== generation || systemChanges() !== 0)
        throw new Error('the second tab\'s phone reloaded the widgets as a change of the system: ' + JSON.stringify(record().widgets));
      // A change both tabs hear of redraws each; neither reloads anything.
      settings('set', 'kWidget_bg_color', '"3"');
      await Promise.all(tabs.map((t) => t.locator('#reload-notes li.stale').first().waitFor()));
      if (record().generation !== generation) throw new Error('the redraws reloaded the widgets');
      // A tab's own change of its phone is one: a free reload.
      await tabs[0].selectOption('#text', 'xLarge');
      await tabs[0].locator('#reload-notes li', { hasText: '(system change)' }).first().waitFor();
    } finally {
      await Promise.all(tabs.map((t) => t.close()));
    }
  });

  // bench/serve_build_redraw.py measures the time; here, that it happens (bounded for a busy machine).
  await step('an extension built again redraws the page', async () => {
    const program = path.join(path.dirname(quorvel), 'Quorvel_WidgetExtension');
    const staged = path.join(path.dirname(quorvel), '.Quorvel_WidgetExtension.browser-' + process.pid);
    const redraws = () => page.evaluate(() => parseInt(document.body.dataset.redraws || '0', 10));
    const before = await redraws();
    // What a build leaves: the program written again and put in place (here the same bytes).
    try {
      fs.copyFileSync(program, staged);
      fs.chmodSync(staged, fs.statSync(program).mode);
      const built = Date.now();
      fs.renameSync(staged, program);
      await page.locator('#status', { hasText: 'redrawn after the extensions were built' }).waitFor({ timeout: 10000 });
      if (await redraws() <= before) throw new Error('the page did not draw again');
      const took = Date.now() - built;
      console.log('     redrawn ' + took + ' ms after the build');
      if (took > 5000) throw new Error('the redraw took ' + took + ' ms');
    } finally {
      fs.rmSync(staged, { force: true });
    }
  });

  await step('nothing was loaded from outside the server', async () => {
    const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith('data:'));
    if (foreign.length) throw new Error('loaded ' + foreign.join(', '));
  });
} finally {
  await browser.close();
  server.kill('SIGTERM');
  fs.rmSync(device, { recursive: true, force: true });
}
finish(`; screenshots in ${shots}`);
