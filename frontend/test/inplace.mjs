// Drives Debian's chromium against the interface while its refreshes and
// saves arrive, reporting as one JSON object: whether the dashboard's
// elements are the same ones after refreshes; whether a press begun before
// a refresh clicks the element pressed; whether text being typed on the
// Apps screen, its focus and its caret outlive a save made on the same
// screen and the frame's own 5-second refresh. Called with one JSON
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

await runSteps('brisel-inplace-chromium', cfg.url, { dashboardKept, pressAcrossPoll, typingAcrossSaveAndRefresh }, {
  ready: (page) => page.waitForSelector('#hero', T),
});
