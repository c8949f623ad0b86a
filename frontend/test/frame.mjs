// Drives Debian's chromium through the window's frame against the running
// interface and reports, as one JSON object on standard output, what each
// check found. Called by the interface's frame test with one JSON argument:
// {url, shots, settings, broken}: the settings file to spoil and mend.
import { chromium } from 'playwright-core';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const out = {};
const profile = mkdtempSync(join(tmpdir(), 'brisel-frame-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1280, height: 860 },
});
const ready = (page) => page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
try {
  // The theme: dark in the page's storage, light in the program's file.
  const page = await browser.newPage();
  await page.goto(cfg.url);
  await ready(page);
  await page.evaluate(() => { localStorage.setItem('brisel.theme', 'dark'); return window.brisel.call('SetTheme', 'light'); });
  await page.reload();
  await ready(page);
  out.theme = await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('brisel.theme')]);

  // Every entry of the navigation opens its screen; old names resolve.
  await page.waitForSelector('#hero', { timeout: 20000 });
  out.screens = {};
  for (const id of await page.$$eval('.nav-item', (n) => n.map((x) => x.dataset.screen))) {
    await page.click(`.nav-item[data-screen="${id}"]`);
    out.screens[id] = await page.$eval('.nav-item[aria-current="page"]', (n) => n.dataset.screen);
  }
  await page.click('.nav-item[data-screen="dashboard"]');

  // A focused field stops the refresh of the page, never the pill's.
  const calls = [];
  await page.exposeFunction('__note', (m) => calls.push(m));
  await page.evaluate(() => {
    const orig = window.brisel.call;
    window.brisel.call = (m, ...a) => { window.__note(m); return orig(m, ...a); };
    const f = document.createElement('input');
    f.id = 'probe';
    document.body.appendChild(f);
    f.focus();
  });
  await page.waitForTimeout(11000);
  out.focusedCalls = [...new Set(calls)].sort();
  await page.evaluate(() => document.getElementById('probe').blur());

  // An engine that cannot be read takes over the page, and comes back.
  copyFileSync(cfg.settings, `${cfg.settings}.keep`);
  writeFileSync(cfg.settings, '{ not json');
  await page.waitForSelector('text=Cannot read the engine', { timeout: 20000 });
  out.broken = await page.isVisible('text=Cannot read the engine');
  await page.screenshot({ path: join(cfg.shots, 'frame-unreadable.png') });
  copyFileSync(`${cfg.settings}.keep`, cfg.settings);
  await page.waitForSelector('#hero', { timeout: 20000 });
  out.recovered = true;
  for (const theme of ['light', 'dark']) {
    for (const [w, h] of [[1280, 860], [900, 600]]) {
      await page.evaluate((t) => window.brisel.call('SetTheme', t), theme);
      await page.setViewportSize({ width: w, height: h });
      await page.reload();
      await page.waitForSelector('#hero', { timeout: 20000 });
      await page.screenshot({ path: join(cfg.shots, `dashboard-${theme}-${w}x${h}.png`) });
    }
  }
  out.flagged = await page.evaluate(() => window.__ran === 1);
} catch (e) {
  out.error = String(e && e.stack || e);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out));
