// The Usage screen: how long this account's programs and websites were in
// front, period by period, which websites the machine looked up, and the
// daily limits (usagelimits.js). Its data are read on arrival, on a change
// of period and on Refresh; the window's 5-second refresh leaves them be.
// Program and site names come from outside and are only ever set as text.
import { el, num, sentence, styled } from './dom.js';
import { icon } from './icons.js';
import { TABS } from './nav.js';
import { sparkline } from './charts.js';
import { alertBox, btn, card, confirmAction, delta, emptyState, skeletonRows } from './ui.js';
import { axisPoints, chartBars, CHART, longLabel, shortLabel, STEP_WORDS, usageDuration } from './usagechart.js';
import { limitsTab } from './usagelimits.js';
import { acrossWords, figureOf, keepWords } from './usagewords.js';
import { usageData } from './usagedata.js';
import { programLists } from './pickers.js';
import { redrawOn } from './model.js';
import * as api from './api.js';

const KINDS = Object.freeze([['day', 'Day'], ['week', 'Week'], ['month', 'Month'], ['year', 'Year']]);
const EMPTY = 'Nothing measured in this period.';

// The screen is drawn again whenever its data or an open picker change,
// while it is on the page.
const follow = redrawOn([usageData, programLists], () => document.getElementById('usage') !== null);

// The period chosen ({kind, offset}), and whether a read is under way:
// neither announces itself, since the screen is drawn again when the read
// for them answers.
let period = { kind: 'day', offset: 0 };
let loading = false;

export async function loadUsage(state, ctx) {
  const p = period;
  loading = true;
  const [u, l] = await Promise.all([api.usagePeriod(ctx.call, p.kind, p.offset), api.limits(ctx.call)]);
  loading = false;
  usageData.set({ usage: u.ok ? u.value : null, error: u.ok ? '' : u.error, limits: l.ok ? l.value : null });
}

function choosePeriod(state, ctx, kind, offset) {
  period = { kind, offset: Math.min(0, offset) };
  loadUsage(state, ctx);
}

function periodPicker(state, ctx) {
  const p = period;
  return el('div', { class: 'period' },
    el('div', { class: 'segmented', role: 'group', 'aria-label': 'Period' }, KINDS.map(([k, label]) => el('button', {
      type: 'button', class: k === p.kind ? 'on' : '', 'aria-pressed': k === p.kind ? 'true' : 'false', onclick: () => choosePeriod(state, ctx, k, 0),
    }, el('span', { text: label })))),
    el('button', { type: 'button', class: 'icon-btn', id: 'period-back', title: 'The one before', 'aria-label': 'The one before',
      onclick: () => choosePeriod(state, ctx, p.kind, p.offset - 1) }, icon('chevronLeft', 16)),
    el('span', { class: 'period-label', id: 'period-label', 'aria-live': 'polite', text: usageData.get().usage?.period?.label || '' }),
    el('button', { type: 'button', class: 'icon-btn', id: 'period-forward', title: 'The one after', 'aria-label': 'The one after',
      disabled: p.offset >= 0, onclick: () => choosePeriod(state, ctx, p.kind, p.offset + 1) }, icon('chevronRight', 16)));
}

async function clearUsage(state, ctx) {
  const yes = await confirmAction('Clear recorded usage?', 'Every hour of measured application time on this account goes, along with the names of the programs it remembered. Website activity is not affected: it comes from the query log, which has its own retention and its own switch.', { confirm: 'Clear' });
  if (!yes) return;
  const r = await api.clearUsage(ctx.call);
  const error = !r.ok ? r.error : (r.value && r.value.ok) ? '' : (r.value?.error || 'the usage database could not be cleared');
  if (error) { ctx.toast('bad', 'Could not clear usage', error); return; }
  ctx.toast('ok', 'Usage cleared');
  loadUsage(state, ctx);
}

function toolbar(state, ctx, tab) {
  const u = usageData.get().usage;
  const refresh = btn('Refresh', { icon: 'refresh', click: () => loadUsage(state, ctx) });
  if (tab === 'limits') return el('div', { class: 'usage-bar' }, el('span'), refresh);
  return el('div', { class: 'usage-bar' }, periodPicker(state, ctx),
    el('div', { class: 'btnrow' }, refresh, tab === 'apps' && u?.appsEnabled && btn('Clear', { variant: 'danger', icon: 'trash', click: () => clearUsage(state, ctx) })));
}

// --- Figures, the period chart and the bar list.

function kpi(label, value, caption, { change, spark } = {}) {
  const v = typeof value === 'object' ? value : { value: String(value), unit: '' };
  return el('div', { class: 'kpi' }, el('span', { class: 'kpi-label', text: label }),
    el('span', { class: 'kpi-figure' }, el('strong', { text: v.value }), v.unit && el('span', { class: 'kpi-unit', text: v.unit }), change),
    el('span', { class: 'hint', text: caption }), spark);
}

const changeOf = (now, before) => (before ? delta(((now - before) / before) * 100) : null);

function periodChart(points, step) {
  if (!points?.length) return emptyState({ inline: true, glyph: 'clock', title: EMPTY });
  const bars = chartBars(points, step);
  const axis = axisPoints(points.length);
  const svg = el('svg:svg', { class: 'period-chart', viewBox: `0 0 ${CHART.width} ${CHART.height}`, preserveAspectRatio: 'none',
    role: 'img', 'aria-label': `Time at the screen, ${STEP_WORDS[step] || STEP_WORDS.day}` },
  bars.map((b, i) => b && el('svg:rect', { x: b.x, y: CHART.height - b.height, width: b.width, height: b.height, 'data-seconds': points[i].seconds },
    el('svg:title', { text: `${longLabel(points[i].from, step)} — ${usageDuration(points[i].seconds)}` }))));
  return el('div', { class: 'chart-wrap' }, svg, el('div', { class: 'chart-axis' }, axis.map((i) => styled(el('span', {
    text: shortLabel(points[i].from, step, points.length) }), { left: `${((i + 0.5) / points.length) * 100}%` }))));
}

function barList(rows, word = 'opens') {
  if (!rows?.length) return emptyState({ inline: true, glyph: 'clock', title: EMPTY });
  const top = Math.max(1, ...rows.map((r) => r.seconds || 0));
  return el('ul', { class: 'usage-bars' }, rows.map((r) => styled(el('li', { title: `${r.path || r.exe || r.name} — opened ${num(r.switches)} times` },
    el('span', { class: 'name' }, el('span', { text: r.name || r.exe }), el('span', { class: 'muted', text: `  ·  ${num(r.switches)} ${word}` })),
    el('span', { class: 'count', text: usageDuration(r.seconds) })), { '--w': `${Math.max(1.5, ((r.seconds || 0) / top) * 100)}%` })));
}

const hintLine = (text) => text && el('p', { class: 'hint', text });

// --- Tabs.

function appsTab(state, ctx, u) {
  if (!u.appsEnabled) {
    return emptyState({ glyph: 'clock', title: 'Application usage is not being recorded',
      why: 'Brisel does not measure how long you use anything until you ask it to. Turning it on records, on this machine only, which program is in front of you and for how long.',
      action: btn('Turn it on in Settings', { variant: 'primary', click: () => ctx.go('settings', 'privacy') }) });
  }
  const w = u.window || {}, prior = u.prior || {}, series = u.series || [];
  const label = (u.period?.label || '').toLowerCase();
  const since = !u.recordFrom || u.recordFrom.startsWith('0001') ? '—' : new Date(u.recordFrom).toLocaleDateString();
  return [
    el('div', { class: 'kpis' },
      kpi(`Time at the screen · ${label}`, figureOf(w.seconds), acrossWords(w.apps, 'application', 'applications', num),
        { change: changeOf(w.seconds, prior.seconds), spark: sparkline(series.map((p) => p.seconds)) }),
      kpi('Times opened', num(w.switches), 'how often something was switched to',
        { change: changeOf(w.switches, prior.switches), spark: sparkline(series.map((p) => p.switches)) }),
      kpi('Applications', num(w.apps), 'with any measured time', { change: changeOf(w.apps, prior.apps) }),
      kpi('Recorded since', since, u.keepDays ? `kept for ${keepWords(u.keepDays)}` : 'older hours are pruned with the query log')),
    card({ title: 'When', desc: `Time at the screen, ${STEP_WORDS[u.period?.step] || ''}. Changes are against ${u.period?.priorLabel || ''}.` },
      periodChart(series, u.period?.step)),
    card({ title: 'What', desc: 'Longest first. Time counts only while the window is in front of you and somebody is typing or clicking, or a video is playing.' },
      barList(u.apps)),
    hintLine(u.notes?.[1]),
  ];
}

const held = (s) => el('span', { class: 'site-name' }, el('span', { text: s.site || '' }),
  s.attempted && el('span', { class: 'held' }, icon('held', 12), el('span', { text: 'held' })));
const dash = (n) => (n ? num(n) : '—');

function sitesTable(rows, withActive) {
  return el('div', { class: 'table-wrap' }, el('table', { class: 'usage-table' },
    el('thead', {}, el('tr', {}, ['Site', withActive && 'Active', 'Lookups', 'Blocked'].filter(Boolean).map((h) => el('th', { text: h })))),
    el('tbody', {}, rows.map((s) => el('tr', {}, el('td', {}, held(s)),
      withActive && el('td', { text: s.activeMinutes ? `${num(s.activeMinutes)}m` : '—' }),
      el('td', { text: num(s.lookups) }), el('td', { text: dash(s.blocked) }))))));
}

function websitesTab(state, ctx, u) {
  if (!u.sitesEnabled) {
    return emptyState({ glyph: 'globe', title: 'Website activity is switched off',
      why: 'It is a view over the query log rather than anything extra that gets recorded, so turning it back on costs nothing.',
      action: btn('Open Settings', { click: () => ctx.go('settings', 'privacy') }) });
  }
  const sites = u.sites || [];
  if (!u.appsEnabled) {
    return [
      alertBox('info', 'Active minutes, not time on the page', u.notes?.[0] || ''),
      card({}, sites.length ? sitesTable(sites, true) : emptyState({ glyph: 'globe', title: 'Nothing in this window',
        why: 'Either the machine has been quiet, or the query log has not been running.' })),
    ];
  }
  const w = u.siteWindow || {}, prior = u.sitePrior || {}, series = u.siteSeries || [];
  const label = (u.period?.label || '').toLowerCase();
  const times = (u.siteTimes || []).map((s) => ({ name: s.site, exe: s.site, path: s.site, seconds: s.seconds, switches: s.visits }));
  return [
    el('div', { class: 'kpis two' },
      kpi(`Time on websites · ${label}`, figureOf(w.seconds), acrossWords(w.apps, 'website', 'websites', num),
        { change: changeOf(w.seconds, prior.seconds), spark: sparkline(series.map((p) => p.seconds)) }),
      kpi('Visits', num(w.switches), 'how often a website came to the front', { change: changeOf(w.switches, prior.switches) })),
    card({ title: 'When', desc: `Time on websites, ${STEP_WORDS[u.period?.step] || ''}.` }, periodChart(series, u.period?.step)),
    card({ title: 'Which', desc: 'Longest first. Time counts while the website is in the address bar of the browser in front of you, and you are there or a video is playing.' },
      barList(times, 'visits')),
    sites.length > 0 && card({ title: 'Looked up, and blocked', desc: 'From the query log, which is kept for a shorter time: every website something on this machine looked up, and how often one was blocked. A site marked as held was blocked more often than it was reached.' },
      sitesTable(sites, false)),
    hintLine(u.notes?.[0]),
  ];
}

function body(state, ctx, tab) {
  const { usage: u, error } = usageData.get();
  if (!u) return error ? alertBox('bad', 'Usage could not be read', error) : skeletonRows(3);
  if (tab === 'limits') return limitsTab(state, ctx);
  return [(u.warnings || []).map((w) => alertBox('info', sentence(w), '')), tab === 'websites' ? websitesTab(state, ctx, u) : appsTab(state, ctx, u)];
}

export function usageView(state, ctx) {
  // Arriving from another screen reads afresh; redraws on this one do not.
  follow(ctx.render);
  if (!document.getElementById('usage') && !loading) loadUsage(state, ctx);
  const tab = TABS.usage.some((t) => t.id === state.tab.usage) ? state.tab.usage : 'apps';
  return el('div', { class: 'stack', id: 'usage' }, toolbar(state, ctx, tab), body(state, ctx, tab));
}
