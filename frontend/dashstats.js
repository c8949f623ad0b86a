// The dashboard's statistics: the four figure cards with their change and
// hourly line, the chart of queries and blocks per hour, the two league
// tables, the groups card and, with counting off, the card that says so.
// Names queried and list names come from outside and are set as text only.
import { el, num } from './dom.js';
import { icon } from './icons.js';
import { barlist, niceScale, sparkline, spline } from './charts.js';
import { figureCards, groupWhen } from './figures.js';
import { btn, card, delta, emptyState } from './ui.js';

function figureCard(c, open) {
  return el('div', { class: 'kpi', 'data-figure': c.id },
    el('div', { class: 'kpi-head' }, el('span', { class: 'kpi-label', text: c.label }),
      c.open && el('button', { type: 'button', class: 'icon-btn kpi-open', title: 'Open the activity list', 'aria-label': `Open the activity list: ${c.label}`, onclick: () => open(c.open) },
        icon('arrowUpRight', 14))),
    el('div', { class: 'kpi-value' }, el('span', { class: 'figure', text: c.value }), c.unit && el('span', { class: 'unit', text: c.unit }),
      c.change !== null && delta(c.change)),
    el('p', { class: 'kpi-line', text: c.line }),
    c.spark && sparkline(c.spark));
}

export function figures(dash, open) {
  return el('div', { class: 'kpis', id: 'figures' }, figureCards(dash).map((c) => figureCard(c, open)));
}

const W = 1000, H = 180, TOP = 8;
const hourLabel = (iso) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleTimeString([], { hour: 'numeric' });
};

function curve(values, top, cls) {
  const pts = spline(values, Math.max(2, values.length * 7));
  const xy = pts.map((v, i) => `${((i / (pts.length - 1)) * W).toFixed(1)},${(TOP + (1 - v / top) * (H - TOP)).toFixed(1)}`);
  return [el('svg:polygon', { class: `${cls} wash`, points: `0,${H} ${xy.join(' ')} ${W},${H}` }),
    el('svg:polyline', { class: `${cls} line`, points: xy.join(' '), 'vector-effect': 'non-scaling-stroke' })];
}

// The hourly buckets as two smoothed areas over round grid lines; a
// pointer resting on it holds the page's refresh.
export function activityChart(buckets, state) {
  const list = buckets || [];
  if (list.length < 2) return emptyState({ glyph: 'activity', inline: true, title: 'No hours counted yet' });
  const totals = list.map((b) => Number(b.total) || 0), blocked = list.map((b) => Number(b.blocked) || 0);
  const scale = niceScale(Math.max(...totals));
  const grid = Array.from({ length: scale.lines + 1 }, (_, i) => (TOP + (i / scale.lines) * (H - TOP)).toFixed(1));
  const hold = (on) => () => { state.hoverChart = on; };
  const axis = [0, Math.floor((list.length - 1) / 2), list.length - 1];
  return el('div', { class: 'chart', onpointerenter: hold(true), onpointerleave: hold(false) },
    el('div', { class: 'chart-scale' }, Array.from({ length: scale.lines + 1 }, (_, i) => el('span', { text: num(scale.top - i * scale.step) }))),
    el('svg:svg', { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: 'none', role: 'img', 'aria-label': 'Queries and blocks per hour' },
      grid.map((y) => el('svg:line', { class: 'grid', x1: 0, x2: W, y1: y, y2: y, 'vector-effect': 'non-scaling-stroke' })),
      curve(totals, scale.top, 'total'), curve(blocked, scale.top, 'blocked')),
    el('div', { class: 'chart-axis' }, axis.map((i) => el('span', { text: hourLabel(list[i].hour) }))),
    el('div', { class: 'chart-key' }, el('span', { class: 'key total', text: 'Queries' }), el('span', { class: 'key blocked', text: 'Blocked' })));
}

export function leagueTables(dash) {
  return el('div', { class: 'cols even' },
    card({ title: 'Most blocked', desc: 'Last 24 hours.', id: 'most-blocked' },
      barlist(dash.topBlocked, { danger: true, empty: 'Nothing blocked yet in this period.' })),
    card({ title: 'Which list did the blocking', desc: 'Last 24 hours.', id: 'by-list' },
      barlist(dash.byList, { empty: 'No blocks attributed yet.' })));
}

function chip(g) {
  const on = !!(g.enabled || g.scheduled || g.blockingNow);
  const when = groupWhen(g);
  return el('span', { class: `chip${on ? ' on' : ''}`, 'aria-pressed': on ? 'true' : 'false', title: g.description || false },
    on && icon('check', 12), el('span', { text: g.name || g.id }), when && el('span', { class: 'chip-when', text: when }));
}

export function groupsCard(dash, go) {
  const groups = dash.groups || [];
  return card({ title: 'Blocklist groups', id: 'groups', actions: btn('Edit', { size: 'small', click: () => go('websites') }) },
    groups.length ? el('div', { class: 'chips' }, groups.map(chip)) : el('p', { class: 'hint', text: 'No groups loaded.' }));
}

export function countingOff(go) {
  return card({ title: 'Nothing is being counted', id: 'counting-off' }, emptyState({
    glyph: 'eyeOff', title: 'Statistics are turned off',
    why: 'No totals are kept, so there is nothing to show here. Blocking itself is unaffected — this only decides what is written to disk.',
    action: btn('Turn counting on', { variant: 'primary', click: () => go('settings', 'privacy') }),
  }));
}
