// Drives Debian's chromium against the interface while the real engine
// counts lookups, and reports as one JSON object what the person sees: the
// dashboard before anything was looked up in the window, then after the
// test's lookups (figures, changes, league tables), names from outside
// shown as text, the activity list opened from a figure card with its
// folded rows and its filter, the list the allowed-by-exception card opens,
// and the new-version notice put away until the
// next version; the hourly chart's labels, readout and crosshair; a
// switch's word. Prints "waiting" once the first look is taken and goes on
// when the file cfg.go exists. Called with one JSON argument:
// {url, shots, go, blocked (the blocked count to wait for)}.
import { runSteps, shoot, T } from './chromium.mjs';
import { existsSync } from 'node:fs';

const cfg = JSON.parse(process.argv[2]);

// Each figure card as {value, line, delta (its text, or null)}.
const cards = (page) => page.$$eval('[data-figure]', (n) => Object.fromEntries(n.map((c) => [c.dataset.figure, {
  value: c.querySelector('.figure').textContent, line: c.querySelector('.kpi-line').textContent,
  delta: c.querySelector('.delta') ? c.querySelector('.delta').textContent : null,
}])));
const names = (page, sel) => page.$$eval(`${sel} li .name`, (n) => n.map((x) => x.textContent));
// Whether outside text became markup anywhere on the page, or ran.
const markup = (page) => page.evaluate(() => ({
  elements: document.querySelectorAll('#app img, #app script, #app iframe, #app [onerror], #app [onload]').length,
  ran: window.__pwned !== undefined,
}));

async function firstLook(page, out) {
  await page.waitForSelector('#figures', T);
  out.empty = await cards(page);
  await shoot(page, cfg.shots, 'dashboard-empty', { whole: true });
}

async function afterLookups(page, out) {
  process.stdout.write('waiting\n');
  while (!existsSync(cfg.go)) await new Promise((r) => setTimeout(r, 100));
  // The frame refreshes the dashboard every 5 s, and the engine writes
  // what it counted about once a second: wait for the count the test made
  // (what shows after a minute is reported as it is).
  await page.waitForFunction((want) => {
    const f = document.querySelector('[data-figure="blocked"] .figure');
    return f && f.textContent === want;
  }, cfg.blocked, { timeout: 60000 }).catch(() => {});
  out.counted = await cards(page);
  out.mostBlocked = await names(page, '#most-blocked');
  out.byList = await names(page, '#by-list');
  out.bars = await page.$$eval('#most-blocked li', (n) => n.map((li) => getComputedStyle(li).getPropertyValue('--w').trim()));
  out.dashMarkup = await markup(page);
  await shoot(page, cfg.shots, 'dashboard', { whole: true });
}

// The chart as drawn: its hour labels' texts and boxes, its readout, and
// whether the crosshair shows, with the page's own figures of each hour.
const chartSeen = (page) => page.evaluate(async () => {
  const c = document.querySelector('#chart .chart');
  const marks = c.querySelector('.chart-marks');
  return {
    hours: [...c.querySelectorAll('.chart-hours span')].map((s) => { const r = s.getBoundingClientRect(); return { text: s.textContent, left: r.left, right: r.right }; }),
    readout: [...c.querySelectorAll('.chart-read .figure, .chart-when')].map((s) => s.textContent),
    crosshair: !marks.hidden && marks.querySelector('.chart-cross').getBoundingClientRect().height > 0,
    dots: [...marks.querySelectorAll('.chart-dot')].filter((d) => d.getBoundingClientRect().width > 0).length,
    buckets: (await import('/main.js')).state.dash.activity.map((b) => [b.total.toLocaleString(), b.blocked.toLocaleString()]),
    label: c.querySelector('svg').getAttribute('aria-label'),
  };
});

// Hovers the chart's plot at its left edge, then its right, then leaves it;
// then reads every switch's word on the Websites screen.
async function chartAndSwitches(page, out) {
  await page.evaluate(() => document.getElementById('chart').scrollIntoView());
  out.chart = { rest: await chartSeen(page) };
  const plot = await page.$eval('#chart .chart-plot', (p) => { const r = p.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.mouse.move(plot.x + 2, plot.y + plot.h / 2);
  out.chart.first = await chartSeen(page);
  // A refresh while the pointer rests on the chart leaves its readout.
  await page.evaluate(async () => { await (await import('/main.js')).poll(); });
  out.chart.polled = await chartSeen(page);
  await page.mouse.move(plot.x + plot.w - 2, plot.y + plot.h / 2, { steps: 4 });
  out.chart.last = await chartSeen(page);
  await shoot(page, cfg.shots, 'dashboard-chart-hover');
  await page.mouse.move(plot.x + plot.w / 2, plot.y - 120);
  out.chart.left = await chartSeen(page);
  await page.setViewportSize({ width: 600, height: 860 });
  await page.evaluate(() => document.getElementById('chart').scrollIntoView());
  out.chart.narrow = await chartSeen(page);
  out.narrowOverflow = await page.evaluate(() => document.getElementById('page').scrollWidth - document.getElementById('page').clientWidth);
  await shoot(page, cfg.shots, 'dashboard-narrow');
  await page.setViewportSize({ width: 1280, height: 860 });
  out.switches = [];
  out.switchLabels = [];
  for (const screen of ['settings', 'websites']) {
    await page.click(`.nav-item[data-screen="${screen}"]`);
    await page.waitForSelector(`.nav-item.on[data-screen="${screen}"]`, T);
    await page.waitForSelector('#page .switch', T);
    out.switches.push(...await page.$$eval('#page .switch', (n) => n.map((s) => [s.querySelector('input').checked,
      getComputedStyle(s.querySelector('.track'), '::before').content.replace(/"/g, '')])));
    out.switchLabels.push(...await page.$$eval('#page .switch input', (n) => n.map((i) => [i.getAttribute('role'), !!i.getAttribute('aria-label')])));
  }
  await shoot(page, cfg.shots, 'switches', { whole: true });
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForSelector('#figures', T);
}

// The activity list's rows as shown.
const logRows = (page) => page.$$eval('table.log tbody tr', (n) => n.map((r) => {
  const c = r.querySelectorAll('td');
  return { domain: c[1].querySelector('.name').textContent, fold: c[1].querySelector('.fold')?.textContent || '', verdict: c[2].textContent, list: c[3].textContent };
}));

// The activity list opened from the allowed-by-exception card, then back.
async function allowedList(page, out) {
  await page.click('[data-figure="allowed"] .kpi-open');
  await page.waitForSelector('table.log tbody tr', T);
  out.allowedRows = await logRows(page);
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForSelector('#figures', T);
}

async function activity(page, out) {
  await page.click('[data-figure="blocked"] .kpi-open');
  await page.waitForSelector('table.log tbody tr', T);
  const rows = () => logRows(page);
  out.segment = await page.$eval('.seg.on', (b) => b.textContent);
  out.blockedRows = await rows();
  out.logMarkup = await markup(page);
  await shoot(page, cfg.shots, 'activity', { whole: true });
  await page.click('.seg:has-text("All")');
  await page.waitForSelector('.seg.on:has-text("All")', T);
  out.allRows = await rows();
  await page.click('input[aria-label="Filter by domain or list"]');
  await page.keyboard.type('BLOCKED.t');
  out.filtered = await rows();
  out.caretKept = await page.evaluate(() => document.activeElement && document.activeElement.getAttribute('aria-label'));
  await page.keyboard.type('zzz');
  out.noMatch = await page.textContent('#log-table strong');
}

// The notice as the page draws it for an announced version; "Not now"
// puts it away until a newer one is announced.
async function newVersion(page, out) {
  await page.click('[data-screen="dashboard"]');
  await page.waitForSelector('#figures', T);
  const announce = (v) => page.evaluate(async (latest) => {
    const m = await import('/main.js');
    // The window's own read of the newest version comes first, so it cannot land over this one.
    for (let i = 0; i < 200 && m.updates.get().update === undefined; i++) await new Promise((r) => setTimeout(r, 50));
    m.updates.update({ update: { available: true, latest, released: '2026-12-10', canInstall: true, needsPassword: false } });
  }, v);
  const notice = () => page.$$eval('.alert strong', (n) => n.map((x) => x.textContent).filter((t) => t.includes('is available')));
  await announce('1.0.2');
  out.notice = await notice();
  await shoot(page, cfg.shots, 'new-version', { whole: true });
  await page.click('.alert button:has-text("Not now")');
  out.afterNotNow = await notice();
  await page.reload();
  await page.waitForSelector('#figures', T);
  await announce('1.0.2');
  out.afterReload = await notice();
  await announce('1.0.3');
  out.nextVersion = await notice();
  out.feedback = await page.$$eval('.alert strong', (n) => n.some((x) => x.textContent === 'How is Brisel working for you?'));
}

await runSteps('brisel-dashboard-chromium', cfg.url, { firstLook, afterLookups, chartAndSwitches, allowedList, activity, newVersion });
