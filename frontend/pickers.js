// Picking a program instead of typing it, as the Apps, Plans and Usage
// screens offer: what runs now and what the machine lists as installed,
// each row with the reasons it cannot be picked. A pick description says
// what picking does: {verb, listed (exe names already in the list),
// add(program), strict (recovery tools refused too, for a caller that has
// no confirmation of its own), refusedLabel}. The lists live in a model
// from opening a picker to closing it, and a screen showing the pickers
// follows it.
// Program names, paths and publishers come from outside and are set as
// text only.
import { el } from './dom.js';
import { patch } from './patch.js';
import { icon } from './icons.js';
import { filterInstalled, refusedBy } from './blockrules.js';
import { item } from './blockscreen.js';
import { badge, btn, card, emptyState } from './ui.js';
import { createModel } from './model.js';
import * as api from './api.js';

// Each picker's list while it is open (null when closed) and whether it is
// being read: {running, installed, runningBusy, installedBusy}.
export const programLists = createModel({ running: null, installed: null, runningBusy: false, installedBusy: false });

// The text typed into the installed list's filter. Typing redraws the rows
// alone, so nothing follows it.
export const installedFilter = createModel('');

// Closes both pickers, as a screen does on opening. It is called while the
// page is being drawn, so pickers already closed tell nobody: a screen
// still on the page that follows them would be drawn again in the middle.
export function closePickers() {
  const { running, installed } = programLists.get();
  if (running || installed) programLists.update({ running: null, installed: null });
  installedFilter.set('');
}

const CONFIRM = 'needs the confirmation below';

// A key handler for a one-line field: Enter hands the text to add, which
// answers whether something was added; then the field is emptied and,
// given ctx, the draft marked edited (an add that edits the draft itself
// leaves ctx out).
export function submitOnEnter(add, ctx) {
  return async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const field = e.target;
    if (await add(field.value)) {
      field.value = '';
      if (ctx) ctx.saver.markDirty();
    }
  };
}

const isListed = (pick, exe) => (pick.listed || []).some((n) => String(n).toLowerCase() === String(exe).toLowerCase());

function badges(pick, prog) {
  const refused = refusedBy(pick, prog);
  return [
    refused && badge(pick.refusedLabel || 'cannot be blocked', 'bad', 'ban'),
    !refused && prog.needsConfirmation && !pick.strict && badge(CONFIRM, 'warn'),
    isListed(pick, prog.exe) && badge('already listed', 'ok', 'check'),
  ];
}

function pickButton(pick, prog) {
  return btn(pick.verb, { size: 'small', disabled: refusedBy(pick, prog) || isListed(pick, prog.exe), click: () => pick.add(prog) });
}

// Opens a picker: fetches its list, a failure becoming the screen's notice
// and an empty list.
async function open(state, ctx, key, method) {
  if (key === 'installed') installedFilter.set('');
  programLists.update({ [`${key}Busy`]: true });
  const r = await method(ctx.call);
  if (!r.ok) state.notice = { kind: 'bad', text: r.error };
  programLists.update({ [`${key}Busy`]: false, [key]: r.ok && Array.isArray(r.value) ? r.value : [] });
}

const FILTER = 'installed-filter';

function shut(key) {
  if (key === 'installed') installedFilter.set('');
  programLists.update({ [key]: null });
}

function panel(key, title, desc, ...body) {
  const close = el('button', { type: 'button', class: 'icon-btn', title: 'Hide the list', 'aria-label': 'Hide the list',
    onclick: () => shut(key) }, icon('x', 16));
  return card({ title, desc, actions: close, id: `picker-${key}` }, body);
}

function trigger(state, ctx, key, label, method) {
  const busy = !!programLists.get()[`${key}Busy`];
  return btn(busy ? 'Reading…' : label, { icon: 'search', disabled: busy, click: () => open(state, ctx, key, method) });
}

export function runningPicker(state, ctx, pick) {
  const { running } = programLists.get();
  if (!running) return trigger(state, ctx, 'running', 'Pick from running programs', api.runningApps);
  const rows = running.map((p) => item(p.exe, [{ text: p.path, cls: 'hint path' }],
    [p.instances > 1 && badge(`${p.instances} processes`, 'quiet'), badges(pick, p)], pickButton(pick, p)));
  return panel('running', 'Running now',
    'Paths come from the process itself, so what lands in a rule is the real executable. Windows\u2019 own programs are left out.',
    rows.length ? el('div', { class: 'items' }, rows) : emptyState({ glyph: 'search', inline: true, title: 'Nothing pickable is running.' }));
}

function installedRows(pick) {
  const all = programLists.get().installed || [];
  if (!all.length) return emptyState({ glyph: 'search', inline: true, title: 'No installed program could be resolved to an executable.' });
  const shown = filterInstalled(all, installedFilter.get());
  if (!shown.length) return emptyState({ glyph: 'search', inline: true, title: 'Nothing matches that filter.' });
  return el('div', { class: 'items' }, shown.map((p) => item(p.name, [{ text: p.path, cls: 'hint path' },
    { text: p.publisher ? `${p.exe} \u2014 ${p.publisher}` : p.exe, cls: 'hint' }], badges(pick, p), pickButton(pick, p))));
}

export function installedPicker(state, ctx, pick) {
  if (!programLists.get().installed) return trigger(state, ctx, 'installed', 'Pick from installed programs', api.installedApps);
  const holder = el('div', { class: 'picker-rows' }, installedRows(pick));
  // Typing redraws the rows alone, so the field keeps its caret.
  const filter = el('input', { type: 'search', value: installedFilter.get(), id: FILTER, class: 'picker-filter', spellcheck: 'false',
    placeholder: 'Filter by name, publisher or executable', 'aria-label': 'Filter by name, publisher or executable',
    oninput: (e) => { installedFilter.set(e.target.value); patch(e.target.parentNode.querySelector('.picker-rows') || holder, installedRows(pick)); } });
  return panel('installed', 'Installed',
    'Read from the machine\u2019s own list of installed programs. One whose executable cannot be worked out is left out rather than offered as a row that does nothing \u2014 as are Windows\u2019 own programs, installer caches and shared components.',
    filter, holder);
}

// Both pickers: closed ones side by side in one row, open ones below at
// full width.
export function programPickers(state, ctx, pick) {
  const list = [runningPicker(state, ctx, pick), installedPicker(state, ctx, pick)];
  const closed = list.filter((p) => p.tagName === 'BUTTON');
  const opened = list.filter((p) => p.tagName !== 'BUTTON');
  return el('div', { class: 'pickers' }, closed.length > 0 ? el('div', { class: 'btnrow' }, closed) : null, opened);
}
