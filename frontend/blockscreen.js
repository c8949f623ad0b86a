// What the Apps and Files screens share: fetching the machine's record when
// the screen opens and after a save changed its section, the screen's head
// with its "Blocking enabled" switch, a rule's item, and adding through a
// field, a Browse button or a picker. Reading the firewall takes about a
// second, so the page's 5-second refresh does not fetch these records.
import { el } from './dom.js';
import { icon } from './icons.js';
import { section } from './blockrules.js';
import { skeletonRows, switchEl } from './ui.js';
import { createModel } from './model.js';

export const shown = (state) => state.draft || state.dash?.settings || {};

// The machine's record behind a screen, read through method (a reader of
// api.js): {value, error}, both null before the first answer; a failure
// keeps the error's text instead of a value. The screen follows it.
export function createMachineRecord(method) {
  const model = createModel({ value: null, error: null });
  let readFor = null;
  let loading = false;
  return {
    ...model,
    // Reads when opening, or when stored (the settings' section as saved)
    // changed since the last read (a save); one read at a time.
    load(ctx, stored, opening) {
      if ((!opening && readFor === stored) || loading) return;
      readFor = stored;
      loading = true;
      method(ctx.call).then((r) => {
        loading = false;
        model.set(r.ok ? { value: r.value, error: null } : { value: null, error: r.error });
      });
    },
  };
}

// Reads record when the screen (its root rootId) is not on the page yet,
// or when the stored settings' section changed since the last read.
export function loadRecord(state, ctx, { record, sectionKey, rootId, opened }) {
  const opening = !document.getElementById(rootId);
  if (opening && opened) opened();
  record.load(ctx, JSON.stringify(state.dash?.settings?.[sectionKey] ?? null), opening);
}

// True while the first read has not answered yet.
export const waiting = (record) => !record.get().value && !record.get().error;
export const placeholder = (rootId) => el('div', { class: 'stack', id: rootId }, skeletonRows(4));

export function edit(ctx, fn) {
  fn(ctx.saver.draft());
  ctx.saver.markDirty();
}

// The subtitle and the section's "Blocking enabled" switch.
export function screenHead(ctx, subtitle, sectionKey, on) {
  return el('div', { class: 'screen-head' }, el('p', { class: 'subtitle', text: subtitle }),
    el('label', { class: 'head-switch' }, el('span', { text: 'Blocking enabled' }),
      switchEl(on, { label: 'Blocking enabled', change: (e) => edit(ctx, (d) => { section(d, sectionKey).enabled = e.target.checked; }) })));
}

// An item: a title with its badges, lines of text below, a control aside.
export function item(title, lines, tags, control) {
  return el('div', { class: 'item' },
    el('div', { class: 'item-text' }, el('div', { class: 'item-title' }, el('strong', { text: title }), tags),
      lines.filter(Boolean).map((l) => (l instanceof Node ? l : el('p', { class: l.cls, text: l.text })))),
    control && el('div', { class: 'item-control' }, control));
}

// Runs an adding function of blockrules.js over the draft: its notice
// becomes the screen's; answers whether something was added.
export async function adding(state, ctx, fn, text) {
  const r = await fn(() => ctx.saver.draft(), text, ctx.call);
  if (r.notice) {
    state.notice = r.notice;
    ctx.render();
  }
  return r.added;
}

// A Browse button's press: a failure is the notice, cancelling does
// nothing, a path is added and the draft marked edited.
export async function browse(state, ctx, method, fn) {
  const r = await method(ctx.call);
  if (!r.ok) {
    state.notice = { kind: 'bad', text: r.error };
    ctx.render();
    return;
  }
  if (r.value && (await adding(state, ctx, fn, r.value))) ctx.saver.markDirty();
}

// A note with a quieter hint line under its text.
export const noteWithHint = (title, body, hint) => el('aside', { class: 'note' }, icon('info', 16),
  el('div', {}, el('strong', { text: title }), el('p', { text: body }), el('p', { class: 'hint', text: hint })));
