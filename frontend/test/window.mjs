// Drives Debian's chromium against the interface's window buttons,
// reporting as one JSON object: the middle button's label at rest, after
// a press, after a double-click on the brand row, on the title bar and on a
// button inside it; after the window was restored behind the page's back
// (as Windows does when it is dragged off the top) and a burst of resizes
// followed, how many times the page asked the window's state and how long
// after the last resize its button changed; and the window operations the
// page sent, in order. Called with one JSON argument: {url, shots}.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

const label = (page) => page.$eval('#win-max', (b) => [b.getAttribute('aria-label'), b.title]);
const labelled = (page, want) => page.waitForFunction((w) => document.getElementById('win-max').getAttribute('aria-label') === w, want, T);

// Every window request the page makes: its operation, in order.
const ops = [];
const recordOps = (page) => page.on('request', (r) => {
  if (r.url().endsWith('/api/window')) ops.push(JSON.parse(r.postData() || '{}').op);
});

async function presses(page, out) {
  out.rest = await label(page);
  await page.click('#win-max');
  await labelled(page, 'Restore');
  out.pressed = await label(page);
  await shoot(page, cfg.shots, 'window-maximised');
  await page.dblclick('.brand .product');
  await labelled(page, 'Maximise');
  out.brandRow = await label(page);
  await page.dblclick('.titlebar h1');
  await labelled(page, 'Restore');
  out.titleBar = await label(page);
  // A double-click on a control inside the drag region is that control's.
  // A state asked for after it marks where its operations end: requests go
  // out in order.
  const asked = ops.length;
  await page.dblclick('#win-min');
  await page.evaluate(() => window.brisel.window.maximised());
  out.onButton = { label: await label(page), ops: ops.slice(asked) };
}

async function resized(page, out) {
  // Restored behind the page's back: the page learns of it only when the
  // window's size changes.
  await page.evaluate(() => window.brisel.window.maximise());
  const asked = ops.length;
  // How long after the last resize the button changed (null if it never did).
  const changed = page.evaluate((wait) => new Promise((resolve) => {
    const b = document.getElementById('win-max');
    const was = b.getAttribute('aria-label');
    setTimeout(() => resolve(null), wait);
    const seen = new MutationObserver(() => {
      if (b.getAttribute('aria-label') === was) return;
      seen.disconnect();
      resolve(performance.now() - window.__lastResize);
    });
    seen.observe(b, { attributes: true });
    for (let i = 0; i < 5; i++) {
      window.__lastResize = performance.now();
      window.dispatchEvent(new Event('resize'));
    }
  }), T.timeout);
  out.afterResize = await changed;
  out.resize = { label: await label(page), ops: ops.slice(asked) };
  // Maximised again by its button, as the window is left.
  await page.click('#win-max');
  await labelled(page, 'Restore');
  out.ops = ops;
}

await runSteps('brisel-window-chromium', async (page) => {
  recordOps(page);
  await page.goto(cfg.url);
}, { presses, resized });
