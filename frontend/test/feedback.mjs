// Drives Debian's chromium against a beta version's window with the page's
// clock set by Playwright, and reports whether the feedback request shows
// on the first day, after 2 days and after 3, and after "Not now" (also
// across a reload). Called with one JSON argument: {url}.
import { runSteps, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
const DAY = 24 * 3600 * 1000;
const t0 = Date.UTC(2026, 11, 1, 10);

async function shows(page) {
  await page.waitForSelector('#hero', T);
  return page.$$eval('.alert strong', (n) => n.some((x) => x.textContent === 'How is Brisel working for you?'));
}
async function at(page, ms) {
  await page.clock.setFixedTime(new Date(ms));
  await page.reload();
  return shows(page);
}

async function days(page, out) {
  // The first load ran on the real clock: start again from day one.
  await page.evaluate(() => window.localStorage.clear());
  out.firstDay = await at(page, t0);
  out.firstSeen = await page.evaluate(() => window.localStorage.getItem('brisel.firstSeen'));
  out.twoDays = await at(page, t0 + 2 * DAY);
  out.threeDays = await at(page, t0 + 3 * DAY);
  await page.click('.alert button:has-text("Not now")');
  out.afterNotNow = await shows(page);
  out.later = await at(page, t0 + 9 * DAY);
}

await runSteps('brisel-feedback-chromium', cfg.url, { days });
