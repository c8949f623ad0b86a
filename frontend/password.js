// Setting, changing or removing the settings password in a dialog, so the
// password lands neither in a shell's history nor in the process list. The
// checks as the person types only spare a needless call: the program and
// the engine refuse a short password whatever the dialog does.
import { el } from './dom.js';
import { icon } from './icons.js';
import { btn, toast } from './ui.js';
import { createModel } from './model.js';
import * as api from './api.js';

// Characters, not bytes: what a person counts.
export const charCount = (s) => [...(s || '')].length;

// The problem line under the new fields, and which field it marks.
export function passwordProblem({ removing, fresh, again, minLength }) {
  if (removing || !fresh) return { text: '', field: null };
  const n = charCount(fresh);
  if (n < minLength) return { text: `At least ${minLength} characters — this one is ${n}.`, field: 'fresh' };
  if (again && again !== fresh) return { text: 'The two do not match.', field: 'again' };
  return { text: '', field: null };
}

// Whether the confirming button may be pressed.
export function passwordReady({ removing, set, current, fresh, again, minLength }) {
  if (removing) return !set || !!current;
  return charCount(fresh) >= minLength && fresh === again && (!set || !!current);
}

function titleOf(removing, set) {
  if (removing) return 'Remove the settings password';
  return set ? 'Change the settings password' : 'Set a settings password';
}

// The dialog: {current, fresh} or undefined when cancelled.
export function passwordDialog({ removing, set, minLength, clearWaits }) {
  const d = document.getElementById('dialog');
  const pw = (label, auto) => el('input', { type: 'password', autocomplete: auto, 'aria-label': label, 'aria-describedby': 'pw-problem' });
  const current = set ? pw('Current password', 'current-password') : null;
  const fresh = removing ? null : pw('New password', 'new-password');
  const again = removing ? null : pw('New password again', 'new-password');
  const problem = el('p', { class: 'problem', id: 'pw-problem', 'aria-live': 'polite' });
  const confirmLabel = removing ? 'Remove password' : set ? 'Change it' : 'Set it';
  const confirm = btn(confirmLabel, { variant: removing ? 'danger' : 'primary' });
  const intro = removing
    ? (clearWaits ? `This takes protection away, so it will be held back for ${clearWaits}. Until then the current password still works.`
      : 'Anyone who can write the settings file will then be able to take protection away.')
    : 'It is asked for whenever a change would take protection away. Only an argon2id hash of it is stored — never the password itself.';
  const values = () => ({ removing, set, minLength, current: current ? current.value : '', fresh: fresh ? fresh.value : '', again: again ? again.value : '' });
  const update = () => {
    const p = passwordProblem(values());
    problem.textContent = p.text;
    if (fresh) fresh.toggleAttribute('aria-invalid', p.field === 'fresh');
    if (again) again.toggleAttribute('aria-invalid', p.field === 'again');
    confirm.disabled = !passwordReady(values());
  };
  const body = el('div', { class: 'dialog-body' },
    el('span', { class: `dialog-mark ${removing ? 'danger' : 'info'}` }, icon('lock', 20)),
    el('h2', { text: titleOf(removing, set) }), el('p', { text: intro }),
    current && el('label', { class: 'field' }, el('span', { text: 'Current password' }), current),
    fresh && el('label', { class: 'field' }, el('span', { text: 'New password' }), fresh),
    again && el('label', { class: 'field' }, el('span', { text: 'New password again' }), again),
    problem);
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => {
      if (done) return;
      done = true;
      if (d.open) d.close();
      resolve(v);
    };
    const cancel = btn('Cancel', { click: () => answer(undefined) });
    confirm.addEventListener('click', () => { if (passwordReady(values())) answer({ current: values().current, fresh: values().fresh }); });
    for (const f of [current, fresh, again]) if (f) f.addEventListener('input', update);
    // The key is taken here: left to go on, the Enter that confirmed would
    // reach the button that opened this dialog and open it again.
    if (again) again.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (passwordReady(values())) confirm.click();
    });
    body.append(el('div', { class: 'btnrow' }, cancel, confirm));
    d.replaceChildren(body);
    d.addEventListener('close', () => answer(undefined), { once: true });
    update();
    d.showModal();
    (current || fresh || confirm).focus();
  });
}

// Whether a password change is under way; the protection screen follows it.
export const passwordBusy = createModel(false);

// The whole flow from the protection screen's buttons. A change hashes the
// password in the program, which takes seconds on a busy machine: the
// buttons say so while it runs (passwordBusy), and a second change is
// refused until the first has answered.
export async function changePassword(bridge, state, { removing, load, discard, redraw = () => {} }) {
  if (passwordBusy.get()) {
    toast('bad', 'A password change is already under way', 'Wait until it has finished, then try again.');
    return;
  }
  passwordBusy.set(true);
  try {
    await changeWith(bridge, state, { removing, load, discard, redraw });
  } finally {
    passwordBusy.set(false);
    redraw();
  }
}

async function changeWith(bridge, state, { removing, load, discard, redraw }) {
  let info;
  try { info = await api.passwordState(bridge.call); } catch (e) {
    const s = state.dash && state.dash.settings;
    info = { set: !!(s && s.protection && s.protection.password_hash), minLength: 8, clearWaits: '' };
  }
  const existed = !!info.set;
  const typed = await passwordDialog({ removing, set: info.set, minLength: info.minLength || 8, clearWaits: info.clearWaits });
  if (!typed) return;
  redraw();
  let r;
  try {
    r = await api.setPassword(bridge.call, typed.current, removing ? '' : typed.fresh);
    if (r && r.needsElevation) r = await api.setPasswordElevated(bridge.call, typed.current, removing ? '' : typed.fresh);
  } catch (e) {
    toast('bad', 'Could not change the password', e.message);
    return;
  }
  if (!r || !r.ok) {
    if (r && r.wrongPassword) toast('bad', 'That is not the current password');
    else if (r && r.needsPassword) toast('bad', 'The current password is required');
    else toast('bad', 'Could not change the password', (r && r.error) || '');
    return;
  }
  if (r.delay) {
    toast('info', `Held back for ${r.delay}`, 'Removing the password takes protection away, so it waits like any other loosening change. Until then the old password still works.');
  } else {
    toast('ok', removing ? 'Password removed' : existed ? 'Password changed' : 'Password set');
  }
  await load();
  discard();
}
