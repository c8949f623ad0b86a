// The frame's figures in Debian's chromium: from starting brisel to the
// page drawn with the engine pill filled (and the page's own part of that,
// from navigation), and one redraw and one poll cycle (the page's own
// refresh, as its 5-second timer runs it). Prints a table; called by bench/frame_bench with one
// JSON argument: {program, root, starts, redraws}.
import { noted, noteFilledFrame, openChromium, startBrisel, stopped } from './chromium.mjs';
import { performance } from 'node:perf_hooks';

const cfg = JSON.parse(process.argv[2]);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const worst = (a) => Math.max(...a);
const p99 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.99)];


const { browser, close } = await openChromium('brisel-frame-bench');
try {
  const page = await browser.newPage();
  await noteFilledFrame(page);
  const total = [];
  const inPage = [];
  let running = null;
  for (let i = 0; i < cfg.starts; i++) {
    if (running) await stopped(running.child);
    const t0 = performance.now();
    running = await startBrisel(cfg.program, cfg.root);
    const tGoto = performance.now();
    const shown = noted(page, 'brisel-frame', 30000);
    await page.goto(running.url);
    await shown;
    const at = await page.evaluate(() => window.__frameAt);
    total.push(tGoto - t0 + at);
    inPage.push(at);
  }
  const cycle = await page.evaluate(async (n) => {
    const m = await import('/main.js');
    const redraw = [];
    const poll = [];
    for (let i = 0; i < n; i++) {
      let t = performance.now();
      m.render();
      redraw.push(performance.now() - t);
      // The page's own refresh: the engine's service and record read, the
      // record's model taking the answer and the page drawn from it.
      t = performance.now();
      await m.poll();
      poll.push(performance.now() - t);
    }
    return { redraw, poll };
  }, cfg.redraws);
  await stopped(running.child);
  console.log(`| figure | median | slowest |\n|---|---|---|`);
  console.log(`| start to frame with the pill filled (${cfg.starts} starts) | ${median(total).toFixed(1)} ms | ${worst(total).toFixed(1)} ms |`);
  console.log(`| of which in the page, from navigation | ${median(inPage).toFixed(1)} ms | ${worst(inPage).toFixed(1)} ms |`);
  console.log(`| one redraw (${cfg.redraws}) | ${median(cycle.redraw).toFixed(2)} ms | p99 ${p99(cycle.redraw).toFixed(2)} ms |`);
  console.log(`| one poll cycle: the page's own refresh, Service, Dashboard and redraw (${cfg.redraws}) | ${median(cycle.poll).toFixed(2)} ms | p99 ${p99(cycle.poll).toFixed(2)} ms |`);
} finally {
  await close();
}
