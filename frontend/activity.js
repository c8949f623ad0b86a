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
import * as api from './api.js';

const COUNT = 200;

async function read(state, ctx) {
  state.logReading = true;
  const r = await api.recentQueries(ctx.call, COUNT);
  state.log = r.ok && Array.isArray(r.value) ? r.value : [];
  state.logReading = false;
  ctx.render();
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

function table(state, ctx) {
  const rows = state.log || [];
  if (!rows.length) {
    return emptyState({ glyph: 'list', title: 'Nothing recorded', why: 'The query log may be off, or the engine may not have run yet.',
      action: btn('Open Settings', { click: () => ctx.go('settings', 'privacy') }) });
  }
  const shown = foldRows(filterRows(rows, state.logAction, state.logFilter));
  if (!shown.length) return emptyState({ glyph: 'filter', title: 'Nothing matches that filter', why: 'Clear the filter to see every lookup.' });
  return el('table', { class: 'log' },
    el('thead', {}, el('tr', {}, ['Time', 'Domain', 'Verdict', 'List', 'Took'].map((h) => el('th', { text: h })))),
    el('tbody', {}, shown.map(tableRow)));
}

function segments(state, ctx) {
  const on = segmentOf(state.logAction);
  return el('div', { class: 'segmented', role: 'group', 'aria-label': 'Which lookups' }, SEGMENTS.map((s) => el('button', {
    type: 'button', class: `seg${s.id === on ? ' on' : ''}`, 'aria-pressed': s.id === on ? 'true' : 'false',
    onclick: () => { state.logAction = s.id; ctx.render(); },
  }, el('span', { text: s.label }))));
}

export function activityView(state, ctx) {
  // The screen is being opened when the page does not show it yet.
  if (!document.getElementById('activity') && !state.logReading) read(state, ctx);
  const holder = el('div', { class: 'log-holder', id: 'log-table' }, state.log ? table(state, ctx) : skeletonRows(6));
  // Typing redraws the table alone, the one on the page once it is there.
  const filter = el('input', {
    type: 'search', placeholder: 'Filter by domain or list', 'aria-label': 'Filter by domain or list', value: state.logFilter || '',
    oninput: (e) => { state.logFilter = e.target.value; patch(document.getElementById('log-table') || holder, table(state, ctx)); },
  });
  return el('div', { class: 'stack', id: 'activity' },
    el('div', { class: 'log-tools' }, el('label', { class: 'filter' }, icon('search', 14), filter), segments(state, ctx),
      btn(state.logReading ? 'Reading…' : 'Refresh', { icon: 'refresh', busy: state.logReading, click: () => read(state, ctx) })),
    holder,
    el('p', { class: 'hint', text: 'This is a browsing history, which is why it can be turned off under Settings without losing the counters.' }));
}
