// Drives Debian's chromium against the interface while the test chooses the
// tray's "Pause for 1 hour" on a machine with a settings password, and
// reports as one JSON object what the person sees: Enforcement's count of
// gaps with a report held, the password dialog the tray's pause opens in
// the window, nothing paused or said once it is cancelled, and once it is
// answered the pause, its toast and the held report read again.
// Called with one JSON argument: {url, click, password}: the script writes
// <click>-<n> when it wants the tray's entry chosen the n-th time.
import { writeFileSync } from 'node:fs';
import { gapCount as gaps, holdReport as held, runSteps, settle, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

const toasts = (page) => page.$$eval('#toasts .toast strong', (n) => n.map((x) => x.textContent));
const word = (page) => page.textContent('#hero .hero-word');

// Has the test choose the tray's entry and answers the dialog it opens.
async function trayPause(page, n) {
  writeFileSync(`${cfg.click}-${n}`, '');
  await page.waitForSelector('#dialog[open] h2', T);
  return page.evaluate(() => ({
    title: document.querySelector('#dialog h2').textContent,
    body: document.querySelector('#dialog .dialog-body > p')?.textContent,
  }));
}


async function cancelled(page, out) {
  out.asked = await trayPause(page, 1);
  await page.click('#dialog button:has-text("Cancel")');
  await page.waitForSelector('#dialog:not([open])', { state: 'attached', ...T });
  await settle(page, async () => (await import('/main.js')).state.dash !== null);
  out.heroAfterCancel = await word(page);
  out.toastsAfterCancel = await toasts(page);
}

async function paused(page, out) {
  out.askedAgain = await trayPause(page, 2);
  await page.fill('#dialog input', cfg.password);
  await page.click('#dialog button[type="submit"]');
  await page.waitForSelector('#toasts .toast strong:text-is("Brisel paused")', T);
  await page.waitForFunction(() => document.querySelector('#hero .hero-word')?.textContent === 'Paused', null, T);
  out.hero = await word(page);
  out.toasts = await toasts(page);
  await settle(page, (before) => Number(document.querySelector('.nav-item[data-screen="enforcement"] .nav-count')?.textContent || 0) > before,
    out.gapsBefore);
  out.gapsAfter = await gaps(page);
}

await runSteps('brisel-tray-chromium', cfg.url, { held, cancelled, paused });
