// The dashboard's figures in Debian's chromium: from starting brisel to the
// four figure cards painted with the statistics' counts (and the page's own
// part of that, from navigation), and one Dashboard read on its own. Prints
// a table; called by bench/dashboard_bench with one JSON argument:
// {program, root, args, starts, rows}.
import { noted, openChromium, startBrisel, stopped } from './chromium.mjs';
import { performance } from 'node:perf_hooks';

const cfg = JSON.parse(process.argv[2]);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const worst = (a) => Math.max(...a);

const start = () => startBrisel(cfg.program, cfg.root, cfg.args);

const { browser, close } = await openChromium('brisel-dashboard-bench');
try {
  const page = await browser.newPage();
  // Notes, inside the page, the first frame painted after the queries
  // figure shows a count: the page's clock runs from the navigation's start.
  // The console line is what the bench waits on (noted).
  await page.addInitScript(() => {
    const seen = new MutationObserver(() => {
      const f = document.querySelector('[data-figure="queries"] .figure');
      if (!f || f.textContent === '0') return;
      seen.disconnect();
      const shown = f.textContent;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        window.__figuresShown = shown;
        window.__figuresAt = performance.now();
        console.debug('brisel-figures');
      }));
    });
    seen.observe(document, { childList: true, subtree: true });
  });
  const total = [], inPage = [];
  let running = null, shown = '';
  for (let i = 0; i < cfg.starts; i++) {
    if (running) await stopped(running.child);
    const t0 = performance.now();
    running = await start();
    const tGoto = performance.now();
    const painted = noted(page, 'brisel-figures');
    await page.goto(running.url);
    await painted;
    const at = await page.evaluate(() => ({ ms: window.__figuresAt, shown: window.__figuresShown }));
    shown = at.shown;
    total.push(tGoto - t0 + at.ms);
    inPage.push(at.ms);
  }
  const reads = await page.evaluate(async () => {
    const out = [];
    for (let i = 0; i < 9; i++) {
      const t = performance.now();
      await window.brisel.call('Dashboard');
      out.push(performance.now() - t);
    }
    return out;
  });
  await stopped(running.child);
  console.log(`dashboard over ${cfg.rows} statistics rows (queries in the last 24 hours shown: ${shown})`);
  console.log(`| figure | median | slowest |\n|---|---|---|`);
  console.log(`| start to the dashboard's figures painted (${cfg.starts} starts) | ${median(total).toFixed(1)} ms | ${worst(total).toFixed(1)} ms |`);
  console.log(`| of which in the page, from navigation | ${median(inPage).toFixed(1)} ms | ${worst(inPage).toFixed(1)} ms |`);
  console.log(`| one Dashboard read (9) | ${median(reads).toFixed(1)} ms | ${worst(reads).toFixed(1)} ms |`);
} finally {
  await close();
}
