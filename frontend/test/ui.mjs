// Drives Debian's chromium against the running interface and reports, as
// one JSON object on standard output, what the page could and could not do.
// Called by the interface's browser test with one JSON argument: {url,
// origin, shots, second: [program, ...args]}.
import { chromium } from 'playwright-core';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const out = {};
const profile = mkdtempSync(join(tmpdir(), 'brisel-ui-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 860 },
});
try {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(cfg.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  out.addressAfterStart = page.url();
  out.version = await page.evaluate(() => window.brisel.call('Version'));
  out.unknown = await page.evaluate(() => window.brisel.call('Nope').then(() => 'resolved', (e) => e.message));
  // An inline script is refused by the page's policy.
  out.inlineRan = await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.appendChild(s);
    return window.__inline === true;
  });
  // The save road: a weakening save asks for the password, an adding one on
  // a protected file asks for elevation, and the elevated save goes through
  // the engine.
  if (cfg.settings) {
    out.saves = await page.evaluate(async (s) => {
      const weaker = structuredClone(s);
      weaker.filtering.block = [];
      const more = structuredClone(s);
      more.filtering.block = [...s.filtering.block, 'new.test'];
      const pick = (r) => ({ ok: r.ok, needsPassword: r.needsPassword, wrongPassword: r.wrongPassword, needsElevation: r.needsElevation, error: r.error });
      return {
        weakening: pick(await window.brisel.call('SaveSettings', weaker, '', s)),
        wrong: pick(await window.brisel.call('SaveSettings', weaker, 'not it', s)),
        adding: pick(await window.brisel.call('SaveSettings', more, '', s)),
        elevated: pick(await window.brisel.call('SaveSettingsElevated', more, '', s)),
        check: await window.brisel.call('CheckChange', weaker, s),
      };
    }, cfg.settings);
  }
  // A second start shows the window: the page hears it as an event.
  await page.evaluate(() => {
    window.__events = [];
    window.brisel.on('window', (d) => window.__events.push(d));
  });
  const second = spawnSync(cfg.second[0], cfg.second.slice(1), { timeout: 20000 });
  out.secondExit = second.status;
  await page.waitForFunction(() => window.__events.length > 0, null, { timeout: 20000 });
  out.events = await page.evaluate(() => window.__events);
  // A reload keeps its token for this tab.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  out.afterReload = await page.evaluate(() => window.brisel.call('Version'));
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => window.brisel.call('SetTheme', t), theme);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    await page.screenshot({ path: join(cfg.shots, `start-${theme}.png`) });
  }
  // Another page (another origin) cannot call the interface.
  const other = await browser.newPage();
  await other.goto('about:blank');
  out.foreign = await other.evaluate(async (origin) => {
    try {
      const r = await fetch(origin + '/api/call', { method: 'POST', body: '{"method":"Version"}' });
      return `status ${r.status}`;
    } catch (e) {
      return 'refused';
    }
  }, cfg.origin);
  out.problems = problems.filter((p) => !p.includes('favicon') && !p.includes('Content Security Policy'));
} catch (e) {
  out.error = String(e && e.stack || e);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out));
