// Debian's chromium for the interface's browser scripts: one headless
// persistent context on a fresh profile folder, which close() removes.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function openChromium(name) {
  const profile = mkdtempSync(join(tmpdir(), `${name}-`));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 860 },
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// A screenshot in each theme, named <name>-<theme>.png in dir, taken once
// the colours have eased into the theme; the page is left light.
export async function shoot(page, dir, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, { timeout: 30000 });
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
}

// Opens the interface at url in one browser, runs the named steps in order
// (each given the page and the report), and prints the report as JSON: the
// page's uncaught errors as `problems`, or `error` naming the failed step
// (with failed(page) called first, to record what was on screen).
export async function runSteps(name, url, steps, { ready, failed } = {}) {
  const out = {};
  const { browser, close } = await openChromium(name);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    if (ready) await ready(page);
    for (const [step, fn] of Object.entries(steps)) {
      out.step = step;
      await fn(page, out);
    }
    delete out.step;
    out.problems = problems;
  } catch (e) {
    out.error = `${out.step}: ${String((e && e.stack) || e)}`;
    if (failed) await failed(browser.pages()[0]).catch(() => {});
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out));
}
