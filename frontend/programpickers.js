// The two program pickers other screens offer beside a typed name: what is
// running now and what Windows lists as installed. A pick description says
// what a row's button does: {verb, listed (exe names already there), add
// (program) -> promise or nothing, strict, refusedLabel}. Names, paths and
// publishers come from the machine and are only ever set as text.
import { el } from './dom.js';
import { badge, btn, emptyState, skeletonRows } from './ui.js';

// Refused outright, or a recovery tool when the pick is strict.
export function refusedBy(pick, program) {
  return !!(program.refused || (pick.strict && program.needsConfirmation));
}

// An Enter key in a one-line field calls add with the text; a true answer
// empties the field.
export function submitOnEnter(add) {
  return async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (await add(e.target.value)) e.target.value = '';
  };
}

function programRow(pick, p) {
  const exe = String(p.exe || '').toLowerCase();
  const listed = (pick.listed || []).includes(exe);
  const refused = refusedBy(pick, p);
  const control = listed ? badge('listed', 'quiet', 'check')
    : refused ? badge(pick.refusedLabel || 'cannot be blocked', 'warn', 'ban')
      : btn(pick.verb, { size: 'small', icon: 'plus', click: () => pick.add(p) });
  return el('li', { class: 'pick-row' },
    el('div', { class: 'pick-text' }, el('strong', { text: p.name || p.exe || '' }),
      el('span', { class: 'muted', text: [p.publisher, p.path || p.exe].filter(Boolean).join(' · ') })),
    control);
}

// One picker: a closed trigger, or the open panel with its list.
function picker(state, ctx, pick, { key, label, method, filter }) {
  const st = (state.pickers ||= {});
  const open = st[key];
  if (!open) {
    return btn(label, { icon: key === 'running' ? 'activity' : 'package', click: async () => {
      st[key] = { busy: true, rows: [], filter: '' };
      ctx.render();
      const r = await ctx.call(method);
      st[key] = { busy: false, rows: r.ok ? (r.value || []) : [], error: r.ok ? '' : r.error, filter: '' };
      ctx.render();
    } });
  }
  const words = (open.filter || '').toLowerCase();
  const rows = open.rows.filter((p) => !words
    || `${p.name || ''} ${p.exe || ''} ${p.publisher || ''}`.toLowerCase().includes(words));
  return el('div', { class: 'picker', 'data-picker': key },
    el('div', { class: 'picker-head' }, el('strong', { text: label }),
      filter && el('input', { type: 'search', placeholder: 'Filter', 'aria-label': `Filter ${label.toLowerCase()}`, value: open.filter,
        oninput: (e) => { open.filter = e.target.value; ctx.render(); document.querySelector(`[data-picker=${key}] input`)?.focus(); } }),
      btn('Close', { size: 'small', click: () => { st[key] = null; ctx.render(); } })),
    open.busy ? skeletonRows(3)
      : open.error ? el('p', { class: 'problem', text: open.error })
        : rows.length ? el('ul', { class: 'pick-list' }, rows.slice(0, 200).map((p) => programRow(pick, p)))
          : emptyState({ inline: true, glyph: 'package', title: 'Nothing to pick here.' }));
}

// Both pickers side by side.
export function pickers(state, ctx, pick) {
  return el('div', { class: 'pickers' },
    picker(state, ctx, pick, { key: 'running', label: 'Running now', method: 'RunningApps' }),
    picker(state, ctx, pick, { key: 'installed', label: 'Installed', method: 'InstalledApps', filter: true }));
}
