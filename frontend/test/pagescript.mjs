// What the interface's browser scripts share: one headless chromium for a
// list of named steps reported as one JSON object on standard output, and
// screenshots in both themes.
import { join } from 'node:path';
import { openChromium } from './chromium.mjs';

// Screenshots `<dir>/<name>-light.png` and `-dark.png`; `whole` grows the
// window to the page's full height first, so every card shows.
export async function shootBoth(page, dir, name, { whole = false, timeout = 30000 } = {}) {
  if (whole) {
    const tall = await page.evaluate(() => document.getElementById('page').scrollHeight + 84);
    await page.setViewportSize({ width: 1280, height: Math.max(860, tall) });
  }
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    // Colours ease into the new theme; draw once they have settled.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, { timeout });
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  if (whole) await page.setViewportSize({ width: 1280, height: 860 });
}

// Runs the steps in order on one page of a fresh chromium, each given
// (page, out); `open(page)` loads the page first. Prints `out`, with the
// page's uncaught errors as `problems`, or `error` naming the failing step.
export async function runSteps(name, open, steps, { failed } = {}) {
  const out = {};
  const { browser, close } = await openChromium(name);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await open(page);
    for (const [step, run] of Object.entries(steps)) {
      out.step = step;
      await run(page, out);
    }
    delete out.step;
    out.problems = problems;
  } catch (e) {
    out.error = `${out.step}: ${String(e && e.stack || e)}`;
    if (failed) failed();
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out));
}
