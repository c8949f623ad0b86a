// Where the page's start goes, read from Chromium's own trace rather than
// the clock alone, so two builds can be compared on a busy machine: starts
// each program in turn (A, B, A, B, ...) on a fresh simulated machine, traces
// the page from navigation to two frames after the engine pill is filled,
// and prints per program the medians of: the page's time to that frame, the
// renderer main thread's processor time over it, the time of each kind of
// work on that thread (parsing, compiling and running the code, style,
// layout, paint), when the first paint came, and when each file arrived.
//   node frame_trace.mjs '{"programs":["old/brisel","new/brisel"],"root":"/tmp/x","starts":7}'
// With "dump": a file, each start's main-thread events longer than 0.3 ms
// and the renderer's events longer than 1 ms on every thread go there as
// JSON, for a closer look (the last start's).
import { noted, noteFilledFrame, openChromium, startBrisel, stopped } from './chromium.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const median = (a) => (a.length ? [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)] : NaN);

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'v8.execute',
  'blink.user_timing', 'loading', 'toplevel', 'disabled-by-default-devtools.timeline.frame'];

const TASKS = ['RunTask', 'ThreadControllerImpl::RunTask', 'ThreadPool_RunTask'];

// The kinds of main-thread work, by the trace's event names.
const KINDS = {
  'parse HTML': ['ParseHTML'],
  'parse CSS': ['ParseAuthorStyleSheet'],
  'compile code': ['v8.compileModule', 'v8.compile', 'V8.CompileCode', 'v8.produceModuleCache', 'V8.ScriptCompiler'],
  'run code': ['v8.evaluateModule', 'EvaluateScript', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.callFunction', 'RunMicrotasks'],
  'style': ['UpdateLayoutTree', 'RecalculateStyles'],
  'layout': ['Layout'],
  'paint and layers': ['Paint', 'PrePaint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit'],
  'garbage collection': ['MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'BlinkGC.AtomicPhase'],
};

async function readTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const r = await cdp.send('IO.read', { handle: stream });
    text += r.base64Encoded ? Buffer.from(r.data, 'base64').toString() : r.data;
    if (r.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  return JSON.parse(text).traceEvents || JSON.parse(text);
}

// The renderer's main thread that parsed the page at url.
function mainThread(events, url) {
  const parse = events.find((e) => e.name === 'ParseHTML' && e.args && e.args.beginData && e.args.beginData.url.startsWith(url));
  return parse ? { pid: parse.pid, tid: parse.tid } : null;
}

// Only complete events and begin/end pairs on one thread, as [start, end, cpu] in ms.
function spans(events, { pid, tid }) {
  const out = [];
  const open = [];
  for (const e of events) {
    if (e.pid !== pid || e.tid !== tid) continue;
    if (e.ph === 'X') out.push({ name: e.name, ts: e.ts, dur: e.dur || 0, tdur: e.tdur || 0, args: e.args });
    else if (e.ph === 'B') open.push(e);
    else if (e.ph === 'E') {
      const b = open.pop();
      if (b) out.push({ name: b.name, ts: b.ts, dur: e.ts - b.ts, tdur: (e.tts || 0) - (b.tts || 0), args: b.args });
    }
  }
  return out;
}

// Time of each kind, counting nested events of one kind once.
function kinds(list, from, to) {
  const out = {};
  for (const [kind, names] of Object.entries(KINDS)) {
    const mine = list.filter((s) => names.includes(s.name) && s.ts >= from && s.ts <= to).sort((a, b) => a.ts - b.ts);
    let total = 0;
    let end = -Infinity;
    for (const s of mine) {
      const a = Math.max(s.ts, end);
      const b = s.ts + s.dur;
      if (b > a) total += b - a;
      end = Math.max(end, b);
    }
    out[kind] = total / 1000;
  }
  return out;
}

async function oneStart(browser, program, root) {
  const page = await browser.newPage();
  await noteFilledFrame(page);
  const cdp = await page.context().newCDPSession(page);
  const running = await startBrisel(program, root);
  await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: CATEGORIES } });
  const shown = noted(page, 'brisel-frame');
  await page.goto(running.url);
  await shown;
  const resources = await page.evaluate(() => performance.getEntriesByType('resource').map((r) => ({
    name: r.name.replace(/^https?:\/\/[^/]+\//, ''), start: r.startTime, first: r.responseStart, end: r.responseEnd,
  })));
  const paints = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('paint').map((p) => [p.name, p.startTime])));
  const at = await page.evaluate(() => window.__frameAt);
  const events = await readTrace(cdp);
  await page.close();
  await stopped(running.child);
  const origin = running.url.replace(/#.*$/, '');
  const main = mainThread(events, origin);
  const nav = events.find((e) => e.name === 'navigationStart' && e.pid === main.pid);
  const mark = events.find((e) => e.name === 'brisel-frame' && e.pid === main.pid);
  const from = nav.ts;
  const to = mark ? mark.ts : from + at * 1000;
  const list = spans(events, main);
  if (cfg.dump) writeFileSync(cfg.dump, JSON.stringify({ from, to, main, list: list.filter((x) => x.ts >= from && x.ts <= to && x.dur > 300), all: events.filter((e) => e.pid === main.pid && e.ts >= from && e.ts <= to && (e.dur || 0) > 1000) }));
  // The outermost tasks only: a task may run inside another.
  const top = [];
  for (const s of list.filter((x) => TASKS.includes(x.name) && x.ts >= from && x.ts <= to).sort((a, b) => a.ts - b.ts)) {
    const last = top[top.length - 1];
    if (!last || s.ts >= last.ts + last.dur) top.push(s);
  }
  const cpu = top.reduce((n, s) => n + s.tdur, 0) / 1000;
  const busy = top.reduce((n, s) => n + s.dur, 0) / 1000;
  return { at, cpu, busy, kinds: kinds(list, from, to), paints, resources };
}

const root = cfg.root || mkdtempSync('/tmp/brisel-frame-trace-');
const { browser, close } = await openChromium('brisel-frame-trace');
const results = cfg.programs.map(() => []);
try {
  for (let i = 0; i < cfg.starts; i++) {
    for (let p = 0; p < cfg.programs.length; p++) {
      const r = mkdtempSync(join(root, 'm-'));
      results[p].push(await oneStart(browser, cfg.programs[p], r));
      rmSync(r, { recursive: true, force: true });
    }
  }
} finally {
  await close();
  if (!cfg.root) rmSync(root, { recursive: true, force: true });
}

const f = (n) => (Number.isFinite(n) ? n.toFixed(1) : '-');
const rows = [
  ['navigation to the filled frame', (r) => r.at],
  ['first paint', (r) => r.paints['first-paint']],
  ['first contentful paint', (r) => r.paints['first-contentful-paint']],
  ['main thread busy', (r) => r.busy],
  ['main thread processor time', (r) => r.cpu],
  ...Object.keys(KINDS).map((k) => [k, (r) => r.kinds[k]]),
];
const names = [...new Set(results.flat().flatMap((r) => r.resources.map((x) => x.name)))];
// The page's calls: the first asked and the last answered.
rows.push(['calls: first asked', (r) => Math.min(...r.resources.filter((x) => x.name === 'api/call').map((x) => x.start))]);
rows.push(['calls: last answered', (r) => Math.max(...r.resources.filter((x) => x.name === 'api/call').map((x) => x.end))]);
const at = (n, k) => (r) => { const x = r.resources.find((y) => y.name === n); return x ? x[k] : NaN; };
for (const n of names) {
  rows.push([`${n}: asked`, at(n, 'start')], [`${n}: first byte`, at(n, 'first')], [`${n}: arrived`, at(n, 'end')]);
}
console.log(`| figure (median of ${cfg.starts}, ms from navigation) | ${cfg.programs.map((p, i) => String.fromCharCode(65 + i)).join(' | ')} |`);
console.log(`|---|${cfg.programs.map(() => '---').join('|')}|`);
for (const [label, get] of rows) console.log(`| ${label} | ${results.map((rs) => f(median(rs.map(get).filter(Number.isFinite)))).join(' | ')} |`);
cfg.programs.forEach((p, i) => console.log(`${String.fromCharCode(65 + i)}: ${p}`));
// Start by start, each program against the first (the two ran one after the
// other, so a busy machine's swings touch both alike): the median change and
// how many starts came sooner.
for (let p = 1; p < cfg.programs.length; p++) {
  const d = results[p].map((r, i) => r.at - results[0][i].at);
  console.log(`${String.fromCharCode(65 + p)} - A, start by start: median ${f(median(d))} ms, sooner in ${d.filter((x) => x < 0).length} of ${d.length}`);
}
