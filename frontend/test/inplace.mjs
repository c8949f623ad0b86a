// Drives Debian's chromium against the interface while its refreshes and
// saves arrive, reporting as one JSON object: whether the dashboard's
// elements are the same ones after refreshes; whether a press begun before
// a refresh clicks the element pressed; whether text being typed on the
// Apps screen, its focus and its caret outlive a save made on the same
// screen and the frame's own 5-second refresh; and, on every screen, text
// typed into its field and a press on one of its buttons across a save and
// a refresh. Called with one JSON
// argument: {url, shots}.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// Resolves after the next refresh's dashboard read has been answered and
// drawn (two frames on).
const nextRead = (page) => page.waitForResponse((r) => r.url().endsWith('/call') && (r.request().postData() || '').includes('"Dashboard"'), T)
  .then(() => page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); })));

// Marks every element of the window; answers how many are marked, how many
// of those have left the page and how many on it are not marked.
const mark = (page) => page.evaluate(() => { window.__marked = [...document.querySelectorAll('#app *')]; return window.__marked.length; });
const marks = (page) => page.evaluate(() => {
  const now = new Set(document.querySelectorAll('#app *'));
  return { marked: window.__marked.length, gone: window.__marked.filter((n) => !n.isConnected).length,
    added: [...now].filter((n) => !window.__marked.includes(n)).length };
});

async function dashboardKept(page, out) {
  await mark(page);
  await page.evaluate(async () => { await (await import('/main.js')).poll(); });
  const waited = nextRead(page);
  out.dashboard = { afterPoll: await marks(page) };
  await waited; // the frame's own refresh, five seconds on
  out.dashboard.afterRefresh = await marks(page);
}

async function pressAcrossPoll(page, out) {
  const item = await page.$('.nav-item[data-screen="usage"]');
  await page.evaluate((n) => { window.__pressed = n; }, item);
  const box = await item.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate(async () => { await (await import('/main.js')).poll(); });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.nav-item.on') !== null, null, T);
  out.press = await page.evaluate(async () => ({
    view: (await import('/main.js')).state.view,
    same: document.querySelector('.nav-item[data-screen="usage"]') === window.__pressed,
  }));
}

const fieldSeen = (page) => page.evaluate(() => {
  const f = document.getElementById('app-entry');
  return { same: f === window.__field, value: f.value, focused: document.activeElement === f, caret: [f.selectionStart, f.selectionEnd] };
});

async function typingAcrossSaveAndRefresh(page, out) {
  await page.click('.nav-item[data-screen="apps"]');
  await page.waitForSelector('#app-entry', T);
  await page.click('#app-entry');
  await page.keyboard.type('C:\\Games\\launch');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.evaluate(() => { window.__field = document.getElementById('app-entry'); });
  // A save from another control on the screen, the field keeping the
  // keyboard, then the record read again as it stands after it.
  const blocking = () => page.$eval('input[aria-label="Blocking enabled"]', (s) => s.checked);
  const before = await blocking();
  await page.evaluate(() => document.querySelector('input[aria-label="Blocking enabled"]').click());
  await page.waitForFunction(() => document.getElementById('save-state').textContent === 'Saved', null, T);
  await page.evaluate(async () => { await (await import('/main.js')).poll(); });
  out.typing = { afterSave: await fieldSeen(page), blocking: { before, after: await blocking() } };
  await nextRead(page);
  out.typing.afterRefresh = await fieldSeen(page);
  await page.keyboard.type('er');
  out.typing.typedOn = await page.$eval('#app-entry', (f) => f.value);
  await shoot(page, cfg.shots, 'apps-typing');
}

// Every screen, as a person finds it: the presses that open the part with
// a field (open), the field typed into and what is typed (a screen with
// nothing to type in has none), and a button pressed there (press).
const SCREENS = [
  { screen: 'dashboard', press: 'button:has-text("Hard moment")', after: 'Escape' },
  { screen: 'enforcement', press: 'button:has-text("Check again")' },
  { screen: 'activity', field: 'input[aria-label="Filter by domain or list"]', text: 'tracker.example', press: 'button.seg:has-text("Blocked")' },
  { screen: 'usage', open: ['.tab:has-text("Daily limits")'], field: 'input[aria-label="Website to limit"]', text: 'news.example', press: '.tab:has-text("Websites")' },
  { screen: 'plans', open: ['button:has-text("New plan")', '.tile:has-text("Start from nothing")'], field: 'input[aria-label="Name"]', text: 'Evenings', press: 'button:has-text("All plans")' },
  { screen: 'websites', open: ['.tab:has-text("Your rules")'], field: '#allow-site', text: 'shop.example', press: '.tab:has-text("Blocklists")' },
  { screen: 'apps', field: '#app-entry', text: 'C:\\Tools\\game.exe', press: 'button:has-text("Pick from running programs")', after: 'Escape' },
  { screen: 'files', field: '#path-entry', text: 'C:\\Data\\old', press: 'button:has-text("Folder")' },
  { screen: 'browsers', open: ['.tab:has-text("Browser lock")'], field: '#lock-filter', text: 'fire', press: '.tab:has-text("Lockdown")' },
  { screen: 'network', open: ['button:has-text("Except an address")'], field: 'input[aria-label="Excepted address"]', text: '10.0.0.9', press: 'button:has-text("Remove")' },
  { screen: 'focus', press: 'button:has-text("+")' },
  { screen: 'sounds', press: 'button.seg:has-text("Off")' },
  { screen: 'protection', press: 'button:has-text("Copy")' },
  { screen: 'settings', open: ['.tab:has-text("Advanced")'], field: 'input[aria-label="Address"]', text: '127.0.0.2', press: 'button:has-text("Show the commands")' },
  { screen: 'recovery', press: 'button:has-text("Copy")' },
];

// A save of the page's own (a switch of another screen flipped through the
// save flow) and then a refresh; answers whether the record comes to show
// the saved value.
async function saveAndPoll(page) {
  const want = await page.evaluate(async () => {
    const m = await import('/main.js');
    const d = m.saver.draft();
    const flipped = !(d.usage && d.usage.sites);
    (d.usage ||= {}).sites = flipped;
    m.saver.markDirty();
    await m.saver.save(true);
    await m.poll();
    return flipped;
  });
  return page.waitForFunction(async (w) => {
    const m = await import('/main.js');
    return !!(m.state.dash.settings.usage && m.state.dash.settings.usage.sites) === w;
  }, want, T).then(() => true, () => false);
}

async function typeAcross(page, row) {
  const f = await page.waitForSelector(row.field, T);
  const before = await f.inputValue();
  await f.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(row.text);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.evaluate((n) => { window.__field = n; }, f);
  const saved = await saveAndPoll(page);
  const field = await page.evaluate(() => {
    const n = window.__field;
    return { same: n.isConnected, value: n.value, focused: document.activeElement === n, caret: [n.selectionStart, n.selectionEnd] };
  });
  // The field is put back as it was, so leaving it changes nothing.
  await page.keyboard.press('Control+A');
  if (before) await page.keyboard.type(before);
  else await page.keyboard.press('Delete');
  return { typed: row.text, saved, field };
}

// A press begun before a save and a refresh and ended after them: answers
// whether it clicked the element pressed.
async function pressAcross(page, row) {
  const b = await page.waitForSelector(row.press, T);
  await page.evaluate((n) => { window.__clicked = false; n.addEventListener('click', () => { window.__clicked = true; }, { once: true, capture: true }); }, b);
  await b.scrollIntoViewIfNeeded();
  const box = await b.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const saved = await saveAndPoll(page);
  await page.mouse.up();
  const clicked = await page.evaluate(() => window.__clicked);
  if (row.after) await page.keyboard.press(row.after);
  return { saved, clicked };
}

async function everyScreen(page, out) {
  out.screens = {};
  for (const row of SCREENS) {
    out.step = `everyScreen: ${row.screen}`;
    await page.click(`.nav-item[data-screen="${row.screen}"]`);
    await page.waitForSelector(`.nav-item.on[data-screen="${row.screen}"]`, T);
    for (const sel of row.open || []) await page.click(sel);
    const seen = row.field ? await typeAcross(page, row) : {};
    seen.press = await pressAcross(page, row);
    out.screens[row.screen] = seen;
  }
}

await runSteps('brisel-inplace-chromium', cfg.url, { dashboardKept, pressAcrossPoll, typingAcrossSaveAndRefresh, everyScreen }, {
  ready: (page) => page.waitForSelector('#hero', T),
});
