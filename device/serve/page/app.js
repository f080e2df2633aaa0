// The phone's page: draws what the server's extensions answer, and sends taps, shares and settings.
'use strict';

const $ = (id) => document.getElementById(id);
const lockedScript = ['appear'];
let drawing = 0;  // the newest redraw; older answers are dropped
let appearanceSince = {};  // the first system of each appearance not every system has

// The phone the page shows; it is also the page's address, so a reload or a shared link shows the same.
const kAddressed = ['lang', 'screen', 'os', 'appearance', 'text', 'mode'];

function options() {
  return new URLSearchParams(Object.fromEntries(kAddressed.map((id) => [id, $(id).value])));
}

function keepInAddress() {
  history.replaceState(null, '', '?' + options());
}

function phoneMode() { return $('mode').value === 'phone'; }

// A time on the phone's clock, as its status bar shows it.
function clock(seconds) {
  const d = new Date(seconds * 1000);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

async function api(path, init = {}) {
  const separator = path.includes('?') ? '&' : '?';
  const response = await fetch(path + separator + options(), init);
  const body = await response.json().catch(() => ({ error: response.statusText }));
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

function postJSON(path, value) {
  return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });
}

function status(text, isError = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', isError);
}

function opened(text) {
  $('opened').textContent = text;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function place(e, x, y, width, height) {
  Object.assign(e.style, { left: x + 'px', top: y + 'px', width: width + 'px', height: height + 'px' });
}

function picture(src, width, height, alt) {
  const img = element('img');
  img.src = src;
  img.width = width;
  img.height = height;
  img.alt = alt;
  return img;
}

// A widget at its size in points. A tap anywhere on it goes to the server, which answers what the
// system opens there (the widget's rule, not the view's wish): a button covers the whole widget,
// and one more covers each link the system honours in its family, for the keyboard.
function widget(w) {
  const box = element('div', 'widget');
  box.dataset.kind = w.kind;
  box.dataset.family = w.family;
  const stale = staleness[w.kind];
  if (stale) {
    box.dataset.stale = 'true';
    box.title = stale;
  }
  box.append(picture(w.image, w.width, w.height, w.kind + ' ' + w.family));
  // `where`: the point {x, y}, or {whole: true} for the widget as a whole (off every link).
  const tap = async (where) => {
    try {
      const answer = await postJSON('/api/tap', { kind: w.kind, family: w.family, ...where });
      opened(answer.said);
      // Only the widget just tapped shows it took the tap as a whole.
      document.querySelectorAll('.widget.tapped-whole').forEach((other) => other.classList.remove('tapped-whole'));
      box.classList.toggle('tapped-whole', answer.target === 'widget');
    } catch (error) {
      status(error.message, true);
    }
  };
  const whole = element('button', 'widget-tap');
  whole.type = 'button';
  whole.setAttribute('aria-label', w.kind + ' ' + w.family);
  place(whole, 0, 0, w.width, w.height);
  whole.addEventListener('click', (event) => {
    const r = whole.getBoundingClientRect();
    // A click from the keyboard has no point: it taps the widget as a whole, off every link (its
    // middle may be a link).
    if (event.detail === 0) tap({ whole: true });
    else tap({ x: event.clientX - r.left, y: event.clientY - r.top });
  });
  box.append(whole);
  // The regions come topmost first; the keyboard meets the links in the order they are drawn.
  for (const region of (w.taps || []).slice(0, -1).reverse()) {
    if (region.target !== 'link') continue;  // a link the family ignores is no target of its own
    const f = region.frame;
    const link = (w.links || []).find((l) => l.url === region.opened && l.frame.x === f.x && l.frame.y === f.y);
    const button = element('button', 'link');
    button.type = 'button';
    button.title = region.opened;
    button.setAttribute('aria-label', (link && link.label) || region.opened);
    place(button, f.x, f.y, f.width, f.height);
    button.addEventListener('click', () => tap({ x: f.x + f.width / 2, y: f.y + f.height / 2 }));
    box.append(button);
  }
  outlineElements(box, w.elements, w.width, w.height, widgetShape(w.family));
  box.style.width = w.width + 'px';
  box.style.height = w.height + 'px';
  return box;
}

// What VoiceOver finds on a surface: an outline over each element, with what it says, shown when
// the accessibility switch is on. The outlines lie in the page in VoiceOver's order, in a layer cut
// to the surface's shape (`shape`: a CSS border-radius), each frame cut to the surface.
function outlineElements(box, elements, width, height, shape) {
  const layer = element('div', 'ax-layer');
  layer.style.borderRadius = shape || '0';
  (elements || []).forEach((e, i) => {
    const x0 = Math.max(0, e.frame.x), y0 = Math.max(0, e.frame.y);
    const x1 = Math.min(width, e.frame.x + e.frame.width), y1 = Math.min(height, e.frame.y + e.frame.height);
    const outline = element('div', 'ax-outline');
    outline.dataset.spoken = e.spoken + (e.ignoredLink ? ', not tappable' : '');
    outline.dataset.index = String(i + 1);
    // A link the system does not honour here: VoiceOver offers it, a tap opens the whole widget's.
    const untappable = Boolean(e.ignoredLink);
    if (untappable) outline.classList.add('ax-untappable');
    outline.dataset.tappable = String(!untappable);
    outline.append(element('span', 'ax-label', e.spoken + (untappable ? ' (not tappable: the whole widget is one tap target)' : '')));
    outline.setAttribute('aria-hidden', 'true');  // the page's own buttons already speak
    place(outline, x0, y0, Math.max(0, x1 - x0), Math.max(0, y1 - y0));
    layer.append(outline);
  });
  box.append(layer);
}

// The shape the system cuts a widget of `family` to: the Lock Screen's circular accessory is a
// circle, the Home Screen's widgets have rounded corners (22 points).
function widgetShape(family) {
  if (family === 'accessoryCircular') return '50%';
  return family && family.startsWith('system') ? '22px' : '0';
}

// The VoiceOver cursor: steps through every outline in order, "next" and "previous", and shows
// what the element under it says. A redraw keeps its place by number.
let cursor = -1;

function outlines() { return [...document.querySelectorAll('.ax-outline')]; }

function moveCursor(step) {
  const all = outlines();
  if (all.length === 0) return;
  cursor = Math.max(0, Math.min(all.length - 1, cursor + step));
  showCursor();
}

function showCursor() {
  const all = outlines();
  all.forEach((o, i) => o.classList.toggle('ax-current', i === cursor));
  const current = all[cursor];
  $('vo-spoken').textContent = current ? current.dataset.spoken : '';
  if (!current) return;
  current.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  // The sticky header covers the top of the window: the element goes below it, whole.
  const header = document.querySelector('header');
  const top = (header ? header.getBoundingClientRect().bottom : 0) + 8;
  const box = current.getBoundingClientRect();
  if (box.top < top) window.scrollBy(0, box.top - top);
  else if (box.bottom > window.innerHeight - 8) window.scrollBy(0, Math.min(box.top - top, box.bottom - window.innerHeight + 8));
}

function switchVoiceOver() {
  const on = $('voiceover').checked;
  document.body.classList.toggle('voiceover', on);
  $('vo-bar').hidden = !on;
  cursor = on ? 0 : -1;
  showCursor();
}

function sizePhone(phone, screen) {
  phone.style.width = screen.width + 'px';
  phone.style.height = screen.height + 'px';
}

function drawHome(answer) {
  const home = $('home');
  home.replaceChildren();
  sizePhone(home, answer.screen);
  home.style.setProperty('--wallpaper', answer.wallpaper.home);
  home.classList.toggle('dark', !['light', 'clear-light'].includes(answer.appearance));
  // The Home Screen's grid: the widgets stacked from the top, centred, with the platform's gap.
  const byFamily = Object.fromEntries(answer.home.map((w) => [w.family, w]));
  const order = ['systemMedium', 'systemSmall', 'systemLarge'].filter((f) => byFamily[f]);
  const widest = Math.max(...order.map((f) => byFamily[f].width));
  const left = (answer.screen.width - widest) / 2;
  let top = 70;
  for (const family of order) {
    const w = widget(byFamily[family]);
    w.style.left = left + 'px';
    w.style.top = top + 'px';
    home.append(w);
    top += byFamily[family].height + 24;
  }
}

function drawLock(answer) {
  const lock = $('lock');
  sizePhone(lock, answer.screen);
  lock.style.setProperty('--wallpaper', answer.wallpaper.lock);
  const row = lock.querySelector('.accessories');
  row.replaceChildren(...answer.lock.map(widget));
}

function drawControl(answer) {
  const cc = $('control-center');
  cc.replaceChildren();
  sizePhone(cc, answer.screen);
  if (!answer.control) {
    cc.append(element('p', 'hint', 'Control Center shows the control from iOS 18.0.'));
    return;
  }
  const c = answer.control;
  const box = element('div', 'widget');
  place(box, (answer.screen.width - c.width) / 2, 80, c.width, c.height);
  box.append(picture(c.image, c.width, c.height, c.title));
  const button = element('button', 'link');
  button.type = 'button';
  button.setAttribute('aria-label', c.title);
  place(button, 28, 12, 64, 64);
  button.addEventListener('click', async () => {
    try {
      const answer = await postJSON('/api/control', {});
      opened(answer.opened ? 'opened ' + answer.opened + ' (' + answer.performed + ')' : 'the control opened nothing');
    } catch (error) {
      status(error.message, true);
    }
  });
  box.append(button);
  outlineElements(box, c.elements, c.width, c.height);
  cc.append(box);
}

function showSettings(values) {
  $('settings').textContent = JSON.stringify(values, null, 2);
  if (!values) return;
  if (document.activeElement !== $('devices')) {
    const devices = values.kWidget_devices;
    $('devices').value = Array.isArray(devices) ? devices.join(', ') : '';
  }
  const background = typeof values.kWidget_bg_color === 'string' ? values.kWidget_bg_color : '';
  if ([...$('background').options].some((o) => o.value === background)) $('background').value = background;
}

// In Phone mode: for each widget kind that shows settings older than those saved, why, and until when.
let staleness = {};

function drawSchedule(answer) {
  $('phone-panel').hidden = answer.mode !== 'phone';
  document.body.classList.toggle('phone-mode', answer.mode === 'phone');
  staleness = {};
  if (answer.mode !== 'phone') return;
  $('phone-clock').textContent = clock(answer.clock.now) + (answer.clock.offset > 0 ? ' (the phone runs ' + Math.round(answer.clock.offset / 60) + ' min ahead)' : '');
  $('clock-next').disabled = answer.clock.nextReload === null;
  const notes = Object.entries(answer.schedule).map(([kind, s]) => {
    const last = s.lastReload ? 'drawn at ' + clock(s.lastReload.at) + ' (' + s.lastReload.reason + ')' : 'not drawn yet';
    const next = s.nextReload ? 'the system reloads it at ' + clock(s.nextReload.at) + ' (' + s.nextReload.reason + ')' : 'the system plans no reload';
    let line = kind + ': ' + last + '; ' + next + '; ' + s.budgetUsed + ' of ' + s.budget + ' budgeted reloads used today';
    if (s.staleSince !== null) {
      const stale = 'Shows old settings since ' + clock(s.staleSince) + '; ' + next + '.';
      staleness[kind] = stale;
      line = kind + ': ' + stale + ' (' + last + ')';
    }
    const li = element('li', s.staleSince !== null ? 'stale' : '', line);
    li.dataset.kind = kind;
    return li;
  });
  $('reload-notes').replaceChildren(...notes);
}

// The user changed this page's phone (language, text size, appearance, ...) since its last drawing:
// told once, with the next drawing, as a change of the system. The server cannot tell it from the
// phones of other tabs, each its own.
let systemChanged = false;

async function redraw() {
  const mine = ++drawing;
  status('drawing…');
  const change = systemChanged ? '?change=system' : '';
  systemChanged = false;
  try {
    // Phone mode plays the phone's reloads, a change of the phone: asked for with POST, as every change is.
    const answer = await api('/api/surfaces' + change, phoneMode() ? { method: 'POST' } : {});
    if (mine !== drawing) return;
    drawSchedule(answer);
    // Each appearance is offered from the system that has it (none but light before iOS 18): the
    // switch shows the one in force.
    const major = parseInt(answer.os, 10);
    for (const option of $('appearance').options) {
      const since = (appearanceSince || {})[option.value];
      option.disabled = since !== undefined && major < parseInt(since, 10);
    }
    $('appearance').disabled = major < 18;
    $('appearance').value = answer.appearance;
    drawHome(answer);
    drawLock(answer);
    drawControl(answer);
    if (cursor >= 0) {
      cursor = Math.min(cursor, outlines().length - 1);
      showCursor();
    }
    showSettings(answer.settings);
    $('text').value = answer.textSize;
    document.body.dataset.redraws = String((parseInt(document.body.dataset.redraws || '0', 10)) + 1);
    // A widget just added shows its placeholder until its first timeline is drawn: that is the next drawing.
    const placeholders = [...answer.home, ...answer.lock].filter((w) => w.placeholder);
    if (placeholders.length > 0) {
      status('Phone: ' + [...new Set(placeholders.map((w) => w.kind))].join(', ') + ' added: its placeholder shows until its first timeline is drawn');
      setTimeout(redraw, 0);
      return;
    }
    if (built && Date.now() - built < 5000) status('live: redrawn after the extensions were built');
    else status(answer.mode === 'phone' ? 'Phone: the widgets show what the last reload drew' : 'live: redraws when the settings or the extensions change');
  } catch (error) {
    if (mine === drawing) status(error.message, true);
  }
}

// `byUser`: the person drove the view finder, so what it did belongs in the host-app banner; a run
// for the page's own start or a change of language does not.
async function runLocked(byUser = false) {
  try {
    const answer = await postJSON('/api/locked', { script: lockedScript.join(',') });
    const phone = $('locked');
    sizePhone(phone, answer.screen);
    phone.replaceChildren(picture(answer.image, answer.screen.width, answer.screen.height, 'view finder'));
    outlineElements(phone, answer.elements, answer.screen.width, answer.screen.height);
    const last = answer.steps[answer.steps.length - 1];
    $('locked-label').textContent = last.label;
    $('locked-steps').replaceChildren(
      ...answer.steps.map((s) => element('li', '', s.event + ': “' + s.label + '”' + (s.showError ? ' (failed)' : '') + ', open requests ' + s.openRequests)));
    const activities = answer.activities.length;
    if (activities && byUser) opened('the locked extension handed ' + activities + ' user activit' + (activities === 1 ? 'y' : 'ies') + ' to the system');
  } catch (error) {
    status(error.message, true);
  }
}

// Plays the overlay as the extension showed it, at the times it reported, then shows what it left.
async function share(file) {
  const log = $('share-log');
  log.replaceChildren(element('li', '', 'uploading ' + file.name + '…'));
  $('share-result').replaceChildren();
  let answer;
  try {
    answer = await api('/api/share?name=' + encodeURIComponent(file.name),
      { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file });
  } catch (error) {
    log.replaceChildren(element('li', '', 'not shared: ' + error.message));
    return;
  }
  log.replaceChildren();
  const phone = $('share-phone');
  sizePhone(phone, { width: answer.width, height: answer.height });
  const show = (frame) => {
    phone.replaceChildren(picture(frame.image, answer.width, answer.height, frame.text));
    outlineElements(phone, answer.elements, answer.width, answer.height);
    log.append(element('li', '', frame.at.toFixed(3) + ' s  ' + frame.text));
  };
  const start = performance.now();
  const wait = (seconds) => new Promise((resolve) => setTimeout(resolve, Math.max(0, seconds * 1000 - (performance.now() - start))));
  for (const frame of answer.frames) {
    await wait(frame.at);
    show(frame);
  }
  // The overlay stays a moment longer than a blink, so a person sees what was shown.
  await wait(Math.max(answer.completed ? answer.completed.at : 0, 0.8));
  if (answer.opened) opened('opened ' + answer.opened);
  log.append(element('li', '', answer.opened ? 'host app opened: ' + answer.opened : 'the host app was not opened'));
  const result = element('dl');
  const add = (term, value) => { result.append(element('dt', '', term)); result.append(value); };
  if (answer.inbox) {
    const dd = element('dd');
    const a = element('a', '', answer.inbox.name);
    a.href = answer.inbox.url;
    dd.append(a, ' (' + answer.inbox.bytes + ' bytes)');
    add('Inbox file', dd);
  } else {
    add('Inbox file', element('dd', '', 'none'));
  }
  const record = element('dd');
  record.append(element('pre', '', JSON.stringify(answer.pendingRecord, null, 2)));
  add('Pending record', record);
  $('share-result').replaceChildren(result);
}

// One event stream for all of this phone's tabs: a browser opens at most six connections to one
// server, so a stream in every tab would leave the seventh tab none to load with. The tab that holds
// the lock listens and tells the others; when it closes, another takes the lock and the stream.
function heard(kind) {
  // The phone's record changes only matter to a page that shows the phone.
  if (kind === 'schedule' && !phoneMode()) return;
  redraw();
  if (kind === 'build') {
    runLocked();
    built = new Date();
  }
}
let built = null;

function listen() {
  const channel = new BroadcastChannel('quorvel-settings');
  channel.addEventListener('message', (message) => heard(message.data));
  const stream = () => {
    const events = new EventSource('/api/events');
    for (const kind of ['settings', 'build', 'schedule'])
      events.addEventListener(kind, () => { channel.postMessage(kind); heard(kind); });
    events.addEventListener('open', () => status('live: redraws when the settings or the extensions change'));
    events.addEventListener('error', () => status('reconnecting to the phone…', true));
  };
  // Without the lock API (a page not served from this machine), each tab keeps its own stream.
  if (!navigator.locks) return stream();
  navigator.locks.request('quorvel-settings-stream', () => {
    stream();
    return new Promise(() => {});  // held for as long as this tab lives
  });
}

function fill(select, values, chosen) {
  select.replaceChildren(...values.map((v) => { const o = element('option', '', v); o.value = v; return o; }));
  if (values.includes(chosen)) select.value = chosen;
}

// What the host app or the phone's clock did, for the banner: each reload with its reason.
function reloads(answer) {
  const list = answer.reloaded.map((r) => r.kind + ' (' + r.reason + ', ' + r.cost + ')');
  return list.length ? 'reloaded ' + list.join(', ') : 'nothing reloaded';
}

async function moveClock(body, what) {
  try {
    const answer = await postJSON('/api/clock', body);
    opened('the clock moved ' + what + ' to ' + clock(answer.now) + ': ' + reloads(answer));
    await redraw();
  } catch (error) {
    status(error.message, true);
  }
}

async function askReload(foreground) {
  try {
    const answer = await postJSON('/api/reload', { foreground });
    const waiting = answer.waiting.map((r) => r.kind + ' at ' + clock(r.at)).join(', ');
    opened('the host app asked for a reload ' + (foreground ? 'in the foreground' : 'from the background') + ': ' + reloads(answer) +
      (waiting ? '; the budget lets the system reload ' + waiting : ''));
    await redraw();
  } catch (error) {
    status(error.message, true);
  }
}

async function start() {
  const phone = await (await fetch('/api/phone')).json();
  const address = new URLSearchParams(location.search);
  // A value the phone does not offer (a hand-edited or old link) falls back to the default, not
  // to the list's first option.
  const chosen = (id, values, fallback) => (values.includes(address.get(id)) ? address.get(id) : fallback);
  const offer = (id, values, fallback) => fill($(id), values, chosen(id, values, fallback));
  offer('lang', phone.languages, phone.defaults.lang);
  offer('screen', phone.screens, phone.defaults.screen);
  offer('os', phone.systems, phone.defaults.os);
  offer('appearance', phone.appearances, 'light');
  appearanceSince = phone.appearanceSince;
  offer('text', phone.textSizes, 'large');
  offer('mode', phone.modes, 'preview');
  keepInAddress();
  for (const id of kAddressed) {
    $(id).addEventListener('change', () => {
      keepInAddress();
      if (id !== 'mode') systemChanged = true;
      redraw();
      if (id !== 'mode') runLocked();
    });
  }
  $('clock-15').addEventListener('click', () => moveClock({ minutes: 15 }, 'on 15 minutes'));
  $('clock-60').addEventListener('click', () => moveClock({ minutes: 60 }, 'on an hour'));
  $('clock-next').addEventListener('click', () => moveClock({ next: true }, 'to the next reload'));
  $('reload-fg').addEventListener('click', () => askReload(true));
  $('reload-bg').addEventListener('click', () => askReload(false));
  $('voiceover').addEventListener('change', switchVoiceOver);
  $('vo-next').addEventListener('click', () => moveCursor(1));
  $('vo-prev').addEventListener('click', () => moveCursor(-1));
  $('unlock-ok').addEventListener('click', () => { lockedScript.push('unlock-ok'); runLocked(true); });
  $('unlock-fail').addEventListener('click', () => { lockedScript.push('unlock-fail'); runLocked(true); });
  $('tap').addEventListener('click', () => { lockedScript.push('tap'); runLocked(true); });
  $('restart').addEventListener('click', () => { lockedScript.splice(0, lockedScript.length, 'appear'); runLocked(true); });
  $('file').addEventListener('change', () => { if ($('file').files[0]) share($('file').files[0]); });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) share(e.dataTransfer.files[0]);
  });
  $('settings-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const devices = $('devices').value.split(',').map((s) => s.trim()).filter((s) => s);
    try {
      await postJSON('/api/settings', { key: 'kWidget_devices', value: devices.length ? devices : null });
      await postJSON('/api/settings', { key: 'kWidget_bg_color', value: $('background').value || null });
    } catch (error) {
      status(error.message, true);
    }
  });
  listen();
  await Promise.all([redraw(), runLocked()]);
}

start().catch((error) => status(error.message, true));
