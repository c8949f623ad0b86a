// Reaches the chromium app window that the interface opened itself (with
// its DevTools also on the port the test's chromium wrapper added) and does
// one step to it, reporting as one JSON object. Called with one JSON
// argument: {port, origin, step}, the step one of
//   "state"     the window's state ("normal", "minimized"...) and the
//               page's visibility
//   "minimise"  presses the page's "Minimise": the state and visibility
//               before and once the window has changed
//   "close"     presses "Close to the tray": whether the browser went away
import { chromium } from 'playwright-core';
import { T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// The browser on its DevTools port, once it listens.
async function connect() {
  for (const end = Date.now() + T.timeout; ; await new Promise((r) => setTimeout(r, 200))) {
    try {
      return await chromium.connectOverCDP(`http://127.0.0.1:${cfg.port}`, { timeout: 5000 });
    } catch (e) {
      if (Date.now() > end) throw e;
    }
  }
}

// The interface's page, with its window buttons drawn.
async function interfacePage(browser) {
  for (const end = Date.now() + T.timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    for (const ctx of browser.contexts()) {
      for (const page of ctx.pages()) {
        if (page.url().startsWith(cfg.origin) && await page.$('#win-min').catch(() => null)) return page;
      }
    }
  }
  throw new Error('the interface page never showed its window buttons');
}

async function windowState(page) {
  const cdp = await page.context().newCDPSession(page);
  const { bounds } = await cdp.send('Browser.getWindowForTarget');
  await cdp.detach();
  return { window: bounds.windowState, visibility: await page.evaluate(() => document.visibilityState) };
}

async function until(fn) {
  for (const end = Date.now() + T.timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const v = await fn();
    if (v) return v;
  }
  return null;
}

const out = {};
try {
  const browser = await connect();
  const page = await interfacePage(browser);
  if (cfg.step === 'state') {
    Object.assign(out, await windowState(page));
  } else if (cfg.step === 'minimise') {
    out.before = await windowState(page);
    await page.click('#win-min');
    out.after = await until(async () => {
      const st = await windowState(page);
      return st.window === 'minimized' ? st : null;
    }) || await windowState(page);
  } else if (cfg.step === 'close') {
    const gone = new Promise((r) => browser.on('disconnected', () => r(true)));
    await page.click('#win-close').catch(() => {});
    out.closed = await Promise.race([gone, new Promise((r) => setTimeout(() => r(false), T.timeout))]);
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// Leaving drops the connection only: the window is the interface's.
console.log(JSON.stringify(out));
process.exit(0);
