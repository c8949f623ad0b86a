// The rows every Settings tab is built from: an edit of the draft handed
// to the save flow, a switch row and a select row.
import { row, switchEl } from './ui.js';
import { select } from './websites.js';

// Applies one edit to the draft and hands it to the save flow.
export function edit(ctx, fn) {
  fn(ctx.saver.draft());
  ctx.saver.markDirty();
}

// A switch row showing `on`; `set(draft, value)` writes the draft.
export function switchRow(ctx, { name, why, on, set, disabled, badges }) {
  return row({ name, why, badges, disabled,
    control: switchEl(on, { label: name, disabled, change: (e) => edit(ctx, (d) => set(d, e.target.checked)) }) });
}

export function selectRow(ctx, { name, why, choice, set, disabled }) {
  const s = select(choice.options, choice.value, (v) => edit(ctx, (d) => set(d, v)), name);
  s.disabled = !!disabled;
  return row({ name, why, disabled, control: s });
}
