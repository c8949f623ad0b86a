// A switch row bound to one settings key, named by its dotted path
// ("browsers.lock_doh"): reading it from the settings shown, writing it into
// the draft (creating the section when the draft has none) and marking the
// draft changed, so the save flow takes it from there.
import { row, switchEl } from './ui.js';

export const valueAt = (settings, path) => path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), settings);

export function setAt(draft, path, value) {
  const keys = path.split('.');
  const last = keys.pop();
  let o = draft;
  for (const k of keys) o = (o[k] ||= {});
  o[last] = value;
}

export function editDraft(ctx, fn) {
  fn(ctx.saver.draft());
  ctx.saver.markDirty();
}

// opts: on (read the value: default true only when true), invert (on means
// the key is false), badges, disabled, id.
export function settingRow(ctx, settings, path, name, why, opts = {}) {
  const raw = valueAt(settings, path);
  const value = opts.on ? opts.on(raw) : raw === true;
  const on = opts.invert ? !value : value;
  const change = (e) => editDraft(ctx, (d) => setAt(d, path, opts.invert ? !e.target.checked : e.target.checked));
  return row({ name, why, badges: opts.badges, disabled: opts.disabled,
    control: switchEl(on, { label: name, disabled: opts.disabled, change }) });
}
