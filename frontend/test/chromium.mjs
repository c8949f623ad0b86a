// Debian's chromium for the interface's browser scripts: one headless
// persistent context on a fresh profile folder, which close() removes;
// the steps of a script run on one page; brisel started for a bench.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The wait every step of a browser script allows: generous, since a step
// that holds passes at once, and a busy two-core machine runs several
// browsers beside the rest of the tests.
export const T = { timeout: 60000 };

// Waits until fn, run in the page, answers truthy. Unlike waitForFunction,
// which takes a promise as an answer at once, it awaits what fn returns, so
// fn may read the page's modules.
export async function settle(page, fn, arg) {
  for (const end = Date.now() + T.timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    if (await page.evaluate(fn, arg)) return;
  }
  throw new Error(`never settled: ${fn}`);
}

// Kills every process whose command line names the profile folder: the
// browser and its helpers.
function endProfile(profile) {
  for (const pid of readdirSync('/proc').filter((p) => /^[0-9]+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(`--user-data-dir=${profile}`)) process.kill(Number(pid), 'SIGKILL');
    } catch { /* ended already, or not ours to read */ }
  }
}

export async function openChromium(name, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), `${name}-`));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
    viewport: { width: 1280, height: 860 },
  });
  browser.setDefaultTimeout(T.timeout);
  const close = async () => {
    // A browser that does not close in time is ended, so a stuck browser
    // never holds a test past its limit with its report unsaid.
    let timer;
    const closed = await Promise.race([browser.close().then(() => true),
      new Promise((r) => { timer = setTimeout(() => r(false), T.timeout / 2); })]);
    clearTimeout(timer);
    if (!closed) endProfile(profile);
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// A screenshot in each theme, named <name>-<theme>.png in dir, taken once
// the colours have eased into the theme; the page is left light. `whole`
// grows the window to the page's full height first, so every card shows.
export async function shoot(page, dir, name, { whole = false, timeout = T.timeout } = {}) {
  if (whole) {
    const tall = await page.evaluate(() => document.getElementById('page').scrollHeight + 84);
    await page.setViewportSize({ width: 1280, height: Math.max(860, tall) });
  }
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, { timeout });
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  if (whole) await page.setViewportSize({ width: 1280, height: 860 });
}

// Runs named steps in order on one page of the interface at `url` (or
// opened by `url(page)` when it is a function), each
// handed the page and the report, then prints the report as JSON: what the
// steps wrote, the page's uncaught errors as `problems`, or the failing
// step and its error. `ready(page)` runs once the page is drawn;
// `failed(page, out)` may add what the page shows when a step fails;
// `args` are more of chromium's switches.
export async function runSteps(name, url, steps, { ready, failed, args = [] } = {}) {
  const out = {};
  const { browser, close } = await openChromium(name, args);
  let page = null;
  try {
    page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    if (typeof url === 'function') await url(page);
    else await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', T);
    if (ready) await ready(page);
    for (const [step, run] of Object.entries(steps)) {
      out.step = step;
      await run(page, out);
    }
    delete out.step;
    out.problems = problems;
  } catch (e) {
    out.error = `${out.step}: ${String(e && e.stack || e)}`;
    if (page && failed) await Promise.resolve().then(() => failed(page, out)).catch(() => {});
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out));
}

// Enforcement's count of gaps in the health report the page holds (0 when
// it shows none).
export const gapCount = (page) => page.evaluate(() => Number(document.querySelector('.nav-item[data-screen="enforcement"] .nav-count')?.textContent || 0));

// Has the page read and hold a health report (a visit to Enforcement),
// its count of gaps then as out.gapsBefore, and goes back to the dashboard.
export async function holdReport(page, out) {
  await page.waitForSelector('#hero', T);
  await page.click('.nav-item[data-screen="enforcement"]');
  await page.waitForSelector('#health-banner', T);
  out.gapsBefore = await gapCount(page);
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForSelector('#hero', T);
}

// Starts the built brisel (with args) on the simulated machine at `root`
// and answers the child and its window's address.
export function startBrisel(program, root, args = []) {
  const child = spawn(program, args, { env: { ...process.env, BRISEL_SIM_ROOT: root }, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/Brisel's window: (\S+)\n/);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', () => reject(new Error('brisel ended before it printed its address')));
  });
}

// Notes, inside the page, the frame painted after the engine pill is filled
// (two frames on) as window.__frameAt, the trace mark "brisel-frame" and
// the console line "brisel-frame" (see noted), so a bench's own waiting,
// which runs a script in the page and talks to it, is not counted. The page's clock runs from the navigation's start.
export const noteFilledFrame = (page) => page.addInitScript(() => {
  const seen = new MutationObserver(() => {
    const p = document.querySelector('#pill strong');
    if (!p || p.textContent === 'Engine') return;
    seen.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      performance.mark('brisel-frame');
      window.__frameAt = performance.now();
      console.debug('brisel-frame');
    }));
  });
  seen.observe(document, { childList: true, subtree: true, characterData: true });
});

// Answers once the page has written the console line text (as the
// notes above do), so a bench waits without running a script of its own
// in the page while it starts: a polling wait first injects its helper
// script, tens of milliseconds of the page's one thread, just as the page
// draws. Set it up before the navigation.
export const noted = (page, text, timeout = 60000) => page.waitForEvent('console', { predicate: (m) => m.text() === text, timeout });

// Ends a brisel started above and answers once it has exited.
export const stopped = (child) => new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); });
