// The Activity screen: the most recent lookups (read when the screen opens
// and on Refresh, never polled), a text filter that redraws only the table
// so the caret stays, a verdict filter, and runs of the same lookup folded
// into one row. Names and list names come from outside: text only.
import { el } from './dom.js';
import { icon } from './icons.js';
import { patch } from './patch.js';
import { ACTION_WORDS } from './nav.js';
import { filterRows, foldRows, SEGMENTS, segmentOf } from './activityrows.js';
import { badge, btn, emptyState, skeletonRows } from './ui.js';
import { createModel, redrawOn } from './model.js';
import { logAction, logFilter } from './activityfilter.js';
import * as api from './api.js';

const COUNT = 200;

// The lookups last read (null before the first answer) and whether a read
// is out. The screen follows it.
export const log = createModel({ rows: null, reading: false });

// Which lookups the list shows (activityfilter.js).
export { logAction, logFilter };

const follow = redrawOn([log, logAction], () => document.getElementById('activity') !== null);

async function read(ctx) {
  log.update({ reading: true });
  const r = await api.recentQueries(ctx.call, COUNT);
  log.set({ rows: r.ok && Array.isArray(r.value) ? r.value : [], reading: false });
}

function verdict(action) {
  if (action === 'block') return el('span', { class: 'blocked-mark' }, icon('ban', 12), el('span', { text: 'blocked' }));
  return badge(ACTION_WORDS[action] || action, action === 'allow' ? 'info' : 'quiet');
}

function tableRow(r) {
  return el('tr', {},
    el('td', { class: 'mono', text: r.time }),
    el('td', { title: r.domain }, el('div', { class: 'domain' }, el('span', { class: 'name', text: r.domain }),
      r.count > 1 && el('span', { class: 'badge fold', text: `×${r.count}` }))),
    el('td', {}, verdict(r.action)),
    el('td', { class: 'list', text: r.list, title: r.list || false }),
    el('td', { class: 'mono', text: r.elapsed }));
}

function table(ctx) {
  const rows = log.get().rows || [];
  if (!rows.length) {
    return emptyState({ glyph: 'list', title: 'Nothing recorded', why: 'The query log may be off, or the engine may not have run yet.',
      action: btn('Open Settings', { click: () => ctx.go('settings', 'privacy') }) });
  }
  const shown = foldRows(filterRows(rows, logAction.get(), logFilter.get()));
  if (!shown.length) return emptyState({ glyph: 'filter', title: 'Nothing matches that filter', why: 'Clear the filter to see every lookup.' });
  return el('table', { class: 'log' },
    el('thead', {}, el('tr', {}, ['Time', 'Domain', 'Verdict', 'List', 'Took'].map((h) => el('th', { text: h })))),
    el('tbody', {}, shown.map(tableRow)));
}

function segments() {
  const on = segmentOf(logAction.get());
  return el('div', { class: 'segmented', role: 'group', 'aria-label': 'Which lookups' }, SEGMENTS.map((s) => el('button', {
    type: 'button', class: `seg${s.id === on ? ' on' : ''}`, 'aria-pressed': s.id === on ? 'true' : 'false',
    onclick: () => logAction.set(s.id),
  }, el('span', { text: s.label }))));
}

export function activityView(state, ctx) {
  // The screen is being opened when the page does not show it yet.
  if (!document.getElementById('activity') && !log.get().reading) read(ctx);
  follow(ctx.render);
  const { rows, reading } = log.get();
  const holder = el('div', { class: 'log-holder', id: 'log-table' }, rows ? table(ctx) : skeletonRows(6));
  // Typing redraws the table alone, the one on the page once it is there.
  const filter = el('input', {
    type: 'search', placeholder: 'Filter by domain or list', 'aria-label': 'Filter by domain or list', value: logFilter.get(),
    oninput: (e) => { logFilter.set(e.target.value); patch(document.getElementById('log-table') || holder, table(ctx)); },
  });
  return el('div', { class: 'stack', id: 'activity' },
    el('div', { class: 'log-tools' }, el('label', { class: 'filter' }, icon('search', 14), filter), segments(),
      btn(reading ? 'Reading…' : 'Refresh', { icon: 'refresh', busy: reading, click: () => read(ctx) })),
    holder,
    el('p', { class: 'hint', text: 'This is a browsing history, which is why it can be turned off under Settings without losing the counters.' }));
}
