// Debian's chromium for the interface's browser scripts: one headless
// persistent context on a fresh profile folder, which close() removes.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function openChromium(name, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), `${name}-`));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
    viewport: { width: 1280, height: 860 },
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Opens the interface at `url` in one browser, runs the named steps in order
// on one page, and prints what they wrote into one JSON object: `error`
// names the step that failed, `problems` lists the page's own errors.
// `before(page)` runs ahead of loading (Playwright's clock, for one).
export async function runSteps(name, url, steps, { args = [], before } = {}) {
  const out = {};
  const T = { timeout: 30000 };
  const { browser, close } = await openChromium(name, args);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    if (before) await before(page);
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', T);
    await page.waitForSelector('#hero', T);
    for (const [step, run] of Object.entries(steps)) {
      out.step = step;
      await run(page, out);
    }
    delete out.step;
    out.problems = problems;
  } catch (e) {
    out.error = `${out.step}: ${String(e && e.stack || e)}`;
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out));
}
