// Drives Debian's chromium through the window ./scripts/run opened on a
// fresh machine, as a newcomer would, and reports as one JSON object what
// they saw: the setup questions skipped, the dashboard's status banner, and
// a change the running engine cannot take, saved and then put in force with
// "Restart the engine now". Called with one JSON argument: {url, shots}.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
const toasts = (page) => page.$$eval('.toast strong', (n) => n.map((x) => x.textContent));

async function dashboard(page, out) {
  await page.waitForSelector('#setup', T);
  await page.click('button:has-text("Skip — I will configure it myself")');
  await page.waitForSelector('#hero', T);
  out.hero = await page.evaluate(() => {
    const h = document.getElementById('hero');
    return { word: h.querySelector('.hero-word').textContent, heading: h.querySelector('h2').textContent,
      why: h.querySelector('p').textContent };
  });
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await shoot(page, cfg.shots, 'first-run-dashboard');
}

// Keeping the list of lookups needs the engine restarted: the alert offers
// it, and the button restarts the installed service.
async function restart(page, out) {
  await page.click('.nav-item[data-screen="settings"]');
  await page.click('.tabs button[role="tab"]:has-text("What is recorded")');
  const log = 'input[aria-label="Keep a list of the sites that were looked up"]';
  await page.waitForSelector(log, T);
  out.queryLogBefore = await page.isChecked(log);
  await page.click(log);
  const restartButton = 'button:has-text("Restart the engine now")';
  await page.waitForFunction((b) => !document.getElementById('actionbar').hidden
    || [...document.querySelectorAll('button')].some((x) => x.textContent === b), 'Restart the engine now', T);
  if (await page.isVisible('#actionbar button.primary')) await page.click('#actionbar button.primary');
  await page.waitForSelector(restartButton, T);
  out.alert = await page.textContent('.alert:has(button:has-text("Restart the engine now")) strong');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => document.querySelectorAll('.toast strong').forEach((s) => {
      if (!window.__toasts.includes(s.textContent)) window.__toasts.push(s.textContent);
    })).observe(document.body, { subtree: true, childList: true });
  });
  // The page's notice when the restart fails: a refusal other than the
  // restart alert itself.
  const refusal = () => [...document.querySelectorAll('#page > .alert.bad strong')].map((s) => s.textContent)
    .find((t) => t !== 'Saved, but not yet in force') ?? null;
  await page.click(restartButton);
  await page.waitForFunction(() => window.__toasts.includes('The engine restarted')
    || [...document.querySelectorAll('#page > .alert.bad strong')].some((s) => s.textContent !== 'Saved, but not yet in force'),
  null, { timeout: 120000 });
  out.restartToasts = await page.evaluate(() => window.__toasts);
  out.restartRefusal = await page.evaluate(refusal);
  // Once the engine took the change, the alert and its buttons are gone.
  await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => /^Restart(ing…| the engine now)$/.test(b.textContent)), null, T)
    .catch(() => {});
  out.restartLeft = await page.evaluate(() => [...document.querySelectorAll('button')].filter((b) => /^Restart(ing…| the engine now)$/.test(b.textContent)).map((b) => b.textContent));
  out.queryLogAfter = await page.isChecked(log);
  out.toastsAfter = await toasts(page);
}

await runSteps('brisel-first-run', cfg.url, { dashboard, restart });
