// Drives Debian's chromium against the interface on a writable settings
// file with a password set, and reports as one JSON object what the person
// would see: a quiet save, the restart alert and "Later", the pause panel
// under a daily count and a length cap, a tray pause kept by a held
// draft's save, a weakening save held by the
// unblock delay, a change already waiting as a standing alert, and the password dialog's length
// line. Called with one JSON argument: {url, shots}.
import { runSteps, shoot as shootBoth, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// One edit of the page's own draft, settled by the save flow as a person's
// would be. The page allows no string evaluation, so each edit is named.
const edit = (page, what, arg) => page.evaluate(async ([w, a]) => {
  const m = await import('/main.js');
  const d = m.saver.draft();
  if (w === 'add') d.filtering.block.push(a);
  if (w === 'remove') d.filtering.block = d.filtering.block.filter((x) => x !== a);
  if (w === 'port') d.listener.port = a;
  if (w === 'cap') d.protection.pauses = { ...(d.protection.pauses || {}), max_minutes: a };
  if (w === 'delay') d.protection.unblock_delay = a;
  m.saver.markDirty();
}, [what, arg]);
const toasts = (page) => page.$$eval('.toast strong', (n) => n.map((x) => x.textContent));
const capsLine = (page) => page.$$eval('.hint', (n) => n.map((x) => x.textContent).filter((t) => t.includes('pauses left')).join(''));
const pauseButtons = (page) => page.$$eval('.card button', (n) => n.map((x) => x.textContent.trim()).filter((t) => /minutes?$|hours?$/.test(t)));
const alertTitles = (page) => page.$$eval('.alert strong', (n) => n.map((x) => x.textContent));
const settled = (page) => page.waitForFunction(() => document.getElementById('save-state').textContent === 'Saved', null, T);

const shoot = (page, name) => shootBoth(page, cfg.shots, name);

async function quietAndRestart(page, out) {
  await edit(page, 'add', 'quiet.test');
  await settled(page);
  out.quiet = { label: 'Saved', bar: await page.$eval('#actionbar', (b) => !b.hidden), toasts: await toasts(page) };
  await edit(page, 'port', 5354);
  await page.waitForSelector('text=Saved, but not yet in force', T);
  out.restart = await page.textContent('.alert.bad');
  await shoot(page, 'restart-alert');
  await page.click('.alert.bad button:has-text("Later")');
  await page.waitForSelector('text=Saved, but not yet in force', { state: 'detached', ...T });
  out.afterLater = await alertTitles(page);
}

async function pauses(page, out) {
  out.caps = await capsLine(page);
  await page.click('.card button:has-text("5 minutes")');
  await page.waitForSelector('#dialog[open] input[aria-label="Settings password"]', T);
  await page.fill('#dialog input[aria-label="Settings password"]', 'correct horse');
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('text=Brisel is paused', T);
  await page.click('.hero button:has-text("Resume now")');
  await page.waitForSelector('.card button:has-text("5 minutes")', T);
  out.pausedWith = (await toasts(page)).filter((t) => t.startsWith('Brisel'));
  await edit(page, 'cap', 30);
  await settled(page);
  await page.waitForFunction(() => [...document.querySelectorAll('.hint')].some((n) => n.textContent.includes('each up to')), null, T);
  out.capped = { buttons: await pauseButtons(page), line: await capsLine(page) };
  await shoot(page, 'pause-caps');
}

// A pause from the tray while a held draft is open: the draft's save,
// sent with the settings it began from, keeps the pause.
async function trayPause(page, out) {
  await edit(page, 'remove', 'held.test');
  await page.waitForSelector('text=This change needs confirming', T);
  out.trayPause = await page.evaluate(() => window.brisel.call('Pause', { minutes: 5, password: 'correct horse' }).then((r) => r.ok));
  await page.fill('#actionbar input', 'correct horse');
  await page.click('#actionbar button.primary');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden, null, T);
}

async function waiting(page, out) {
  await edit(page, 'delay', '1h0m0s');
  await settled(page);
  await edit(page, 'remove', 'quiet.test');
  await page.waitForSelector('text=This change needs confirming', T);
  await page.fill('#actionbar input', 'correct horse');
  await page.click('#actionbar button.primary');
  await page.waitForSelector('.toast strong:has-text("Saved, and waiting")', T);
  out.waitToast = true;
  out.pending = await page.textContent('.alert.warn');
  await edit(page, 'port', 5355);
  await page.waitForSelector('text=Saved, but not yet in force', T);
  await shoot(page, 'standing-alerts');
}

async function passwordLength(page, out) {
  await page.evaluate(async () => {
    const { passwordDialog } = await import('/password.js');
    window.__dialog = passwordDialog({ removing: false, set: true, minLength: 8, clearWaits: '' });
  });
  await page.fill('#dialog input[aria-label="New password"]', 'abcde');
  out.shortLine = await page.textContent('#pw-problem');
  out.shortConfirmDisabled = await page.$eval('#dialog button.primary', (b) => b.disabled);
  await shoot(page, 'password-dialog');
  await page.keyboard.press('Escape');
  out.cancelled = await page.evaluate(() => window.__dialog.then((v) => v === undefined));
}

await runSteps('brisel-panels-chromium', cfg.url, { quietAndRestart, pauses, trayPause, waiting, passwordLength }, {
  ready: (page) => page.waitForSelector('#hero', T),
});
