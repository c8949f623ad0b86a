// The dashboard's statistics: the four figure cards with their change and
// hourly line, the chart of queries and blocks per hour, the two league
// tables, the groups card and, with counting off, the card that says so.
// Names queried and list names come from outside and are set as text only.
import { el } from './dom.js';
import { live } from './patch.js';
import { icon } from './icons.js';
import { barlist, sparkline } from './charts.js';
import { hourChart } from './hourchart.js';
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

// The chart the pointer rests on (its element and the hours it shows), and
// whether a drawing came while it did. A refresh draws it again from those
// same hours, so the chart on the page is kept as it is (patch.js): newer
// hours would move the crosshair and the readout the person is reading.
let resting = null;
let heldBack = false;

// The hourly buckets; a refresh that brings the same hours leaves the chart,
// and the readout under the pointer, as they are. Hours that arrive while
// the pointer rests on the chart are drawn (redraw) once it leaves.
export function activityChart(buckets, redraw) {
  if (resting && !resting.node.isConnected) resting = null;
  if (resting) heldBack = true;
  const drawn = resting ? resting.buckets : buckets;
  const chart = hourChart(drawn, {
    hover: (on) => {
      resting = on ? { node: live(chart), buckets: drawn } : null;
      if (on || !heldBack) return;
      heldBack = false;
      redraw();
    },
  });
  return chart;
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
