// Drives Debian's chromium against the interface's window shell while a
// new version is announced, and reports as one JSON object what the person
// sees: the notice, put away with "Not now" across a reload until the
// engine's copy of the release note names a newer version, then the
// install: the download waiting, the installer running, the outcome.
// Called with one JSON argument: {url, shots, copy (the engine's copy of
// the note), next (the newer note), release and finish (files that let
// the download and the installer go on)}.
import { runSteps, settle, shoot, T } from './chromium.mjs';
import { writeFileSync } from 'node:fs';

const cfg = JSON.parse(process.argv[2]);

const notices = (page) => page.$$eval('.alert strong', (n) => n.map((x) => x.textContent).filter((t) => t.includes('is available')));
// The dashboard once the window's read of the newest version is answered.
async function opened(page) {
  await page.waitForSelector('#hero', T);
  await settle(page, async () => (await import('/main.js')).updates.get().update !== undefined);
}
const notice = (page) => page.evaluate(() => {
  const a = [...document.querySelectorAll('.alert')].find((x) => x.textContent.includes('is available'));
  return { button: a.querySelector('.btn.primary').textContent, body: a.querySelector('.alert-text > p').textContent };
});

async function dismissed(page, out) {
  await opened(page);
  out.first = await notices(page);
  await page.click('.alert button:has-text("Not now")');
  out.afterNotNow = await notices(page);
  await page.reload();
  await opened(page);
  out.afterReload = await notices(page);
  out.sidebar = await page.textContent('.brand .version');
  writeFileSync(cfg.copy, cfg.next);
  await page.reload();
  await opened(page);
  out.next = await notices(page);
}

async function install(page, out) {
  await page.click('.alert button:has-text("Update now")');
  await page.waitForSelector('.alert .btn.primary[aria-busy="true"]', T);
  out.downloading = await notice(page);
  await shoot(page, cfg.shots, 'update-downloading');
  writeFileSync(cfg.release, '');
  await page.waitForFunction(() => document.querySelector('.alert .btn.primary')?.textContent === 'Installing…', null, T);
  out.installing = await notice(page);
  await shoot(page, cfg.shots, 'update-installing');
  writeFileSync(cfg.finish, '');
  await page.waitForSelector('#update-outcome', T);
  out.outcome = await page.textContent('#update-outcome');
  await shoot(page, cfg.shots, 'update-installed');
  await page.click('.update-link');
  out.linkOpens = await page.evaluate(() => import('/main.js').then((m) => `${m.state.view}:${m.state.tab.settings}`));
}

await runSteps('brisel-update-chromium', cfg.url, { dismissed, install });
