// What the browser scripts share: screenshots in both themes, and running
// named steps against the page in one browser, reporting what they noted
// (or the step that failed) as one JSON object on standard output.
import { openChromium } from './chromium.mjs';
import { join } from 'node:path';

export const T = { timeout: 30000 };

// The page in each theme as dir/name-light.png and dir/name-dark.png; with
// whole, the window first grows to the page's height, since the page
// scrolls inside its own pane.
export async function shoot(page, dir, name, { whole = false } = {}) {
  if (whole) {
    const tall = await page.evaluate(() => document.getElementById('page').scrollHeight + 84);
    await page.setViewportSize({ width: 1280, height: Math.max(860, tall) });
  }
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    // Colours ease into the new theme; draw once they have settled.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, T);
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  if (whole) await page.setViewportSize({ width: 1280, height: 860 });
}

// Opens url once the page says it is ready and runs each step(page, out)
// in order; out gathers what they note, and the page's own errors.
export async function runSteps(profile, url, steps) {
  const out = {};
  const { browser, close } = await openChromium(profile);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', T);
    for (const [name, step] of Object.entries(steps)) {
      out.step = name;
      await step(page, out);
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
