// The accountability partner's dialogs: adding one in three steps (a name,
// the QR code and their first code, the backup codes) and removing one.
// Both end by re-reading the dashboard and the partner state and only then
// discarding the draft, so a later toggle cannot save a copy of the
// settings from before the change. Names and secrets are only ever text.
import { el } from './dom.js';
import { icon } from './icons.js';
import { addProblem, addReady, plainName, qrSource, removeAsk, removeOutcome } from './partnerwords.js';
import { askPassword, btn, confirmAction, toast } from './ui.js';
import { createModel } from './model.js';
import * as api from './api.js';

// The last partner state read, or none when it could not be read; the
// protection screen follows it.
export const partner = createModel(null);

const partnerOf = (r) => (r.ok ? r.value : null);

export async function loadPartner(ctx) {
  partner.set(partnerOf(await api.partnerState(ctx.call)));
}

// The partner state is taken once both reads are in: the dashboard's may
// land first, and the card must not go on showing the partner state from
// before the change.
async function reread(ctx) {
  const [, r] = await Promise.all([ctx.reload(), api.partnerState(ctx.call)]);
  ctx.saver.discard();
  partner.set(partnerOf(r));
}

// The QR picture as an image, never as markup.
export const qrImage = (svg) => el('img', { class: 'qr', src: qrSource(svg), alt: "QR code for the partner's authenticator app", width: 200, height: 200 });

const field = (label, input) => el('label', { class: 'field' }, el('span', { text: label }), input);

function nameStep(view) {
  const name = el('input', { type: 'text', maxlength: 40, placeholder: 'For example, Sam', 'aria-label': 'Their name', autocomplete: 'off' });
  const problem = el('p', { class: 'problem', 'aria-live': 'polite' });
  const next = btn('Next', { variant: 'primary', disabled: true });
  const go = async () => {
    const n = plainName(name.value);
    if (!n || next.disabled) return;
    next.disabled = true;
    const r = await api.newPartner(view.ctx.call, n);
    if (!r.ok) { problem.textContent = r.error; next.disabled = false; return; }
    view.show(scanStep(view, n, r.value));
  };
  name.addEventListener('input', () => { next.disabled = !name.value.trim(); });
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go(); } });
  next.addEventListener('click', go);
  view.focus = name;
  return [el('h2', { text: 'Add an accountability partner' }),
    el('p', { text: 'Pick somebody you trust, with a phone. From then on, turning protection down, pausing, updating or uninstalling Brisel needs the code from their phone — and your settings password no longer works for any of it. Pick someone who will ask why.' }),
    field('Their name', name), problem, el('div', { class: 'btnrow' }, view.cancel(), next)];
}

function scanStep(view, name, setup) {
  const code = el('input', { type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: 7, placeholder: '123456',
    'aria-label': `The 6-digit code ${name}'s phone shows now`, spellcheck: 'false' });
  const password = view.needPassword ? el('input', { type: 'password', autocomplete: 'current-password', 'aria-label': 'Settings password' }) : null;
  const problem = el('p', { class: 'problem', 'aria-live': 'polite' });
  const add = btn('Add partner', { variant: 'primary', disabled: true });
  const ready = () => addReady({ code: code.value, needPassword: view.needPassword, password: password ? password.value : '' });
  const update = () => { add.disabled = !ready(); };
  const go = async () => {
    if (!ready()) return;
    add.disabled = true;
    const r = await api.addPartner(view.ctx.call, name, setup.secret, code.value, password ? password.value : '');
    const answer = r.ok ? r.value : { error: r.error };
    if (answer && answer.ok) { view.show(backupStep(view, name, answer.backup || [])); return; }
    problem.textContent = addProblem(answer);
    update();
  };
  for (const f of [code, password]) if (f) f.addEventListener('input', update);
  code.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go(); } });
  add.addEventListener('click', go);
  view.focus = code;
  return [el('h2', { text: `Scan this with ${name}'s phone` }),
    el('p', { text: `${name} opens an authenticator app — Google Authenticator, Microsoft Authenticator or any other — taps Add, and scans this.` }),
    el('div', { class: 'qr-frame' }, qrImage(setup.qr)),
    el('p', { class: 'hint', text: 'Can\'t scan? Choose "enter a setup key" in the app and type:' }),
    el('code', { class: 'secret', text: setup.typed }),
    field(`The 6-digit code ${name}'s phone shows now`, code),
    password && field('Settings password', password), problem, el('div', { class: 'btnrow' }, view.cancel(), add)];
}

function backupStep(view, name, codes) {
  const copy = async () => {
    try { await navigator.clipboard.writeText(codes.join('\n')); } catch (e) { /* refused: the codes are on screen */ }
  };
  view.focus = null;
  return [el('span', { class: 'dialog-mark info' }, icon('check', 20)), el('h2', { text: `${name} is your accountability partner` }),
    el('p', { text: `From now on ${name}'s code is the key: your settings password no longer unlocks changes, updates or uninstalling. Give ${name} these backup codes, in case their phone is lost. Each one works once, in place of a code from the phone. They are not shown again.` }),
    el('ul', { class: 'backup-codes' }, codes.map((c) => el('li', {}, el('code', { text: c })))),
    el('div', { class: 'btnrow' }, btn('Copy codes', { icon: 'copy', click: copy }),
      btn('Done', { variant: 'primary', click: () => view.close() }))];
}

// The three-step dialog; answers when it closes, however it closes.
function partnerDialog(ctx, needPassword) {
  const d = document.getElementById('dialog');
  if (!d) return Promise.resolve();
  const body = el('div', { class: 'dialog-body partner-dialog' });
  return new Promise((resolve) => {
    const view = {
      ctx, needPassword, focus: null,
      cancel: () => btn('Cancel', { click: () => view.close() }),
      close: () => { if (d.open) d.close(); },
      show: (nodes) => {
        body.replaceChildren(...nodes.filter(Boolean));
        if (view.focus) view.focus.focus();
      },
    };
    d.replaceChildren(body);
    d.addEventListener('close', () => { body.replaceChildren(); resolve(); }, { once: true });
    d.showModal();
    view.show(nameStep(view));
  });
}

export async function addPartner(state, ctx) {
  const p = (state.dash && state.dash.settings && state.dash.settings.protection) || {};
  await partnerDialog(ctx, !!p.password_hash);
  await reread(ctx);
}

// Removing the partner, for "now" when they agree with their code.
export async function removePartner(state, ctx, now) {
  const p = (state.dash && state.dash.settings && state.dash.settings.protection && state.dash.settings.protection.partner) || {};
  const name = plainName(p.name) || 'your partner';
  const st = partner.get() || {};
  let code = '';
  if (!st.removeWaits) {
    if (!await confirmAction(`Remove ${name} as your partner?`, `${name}'s code will no longer be asked for.`, { confirm: 'Remove partner' })) return;
  } else {
    const ask = removeAsk(name, st, now);
    const typed = await askPassword(ask.title, ask.body, { confirm: 'Remove partner', label: ask.label, code: true });
    if (typed === undefined) return;
    code = typed.trim();
    if (now && !code) {
      toast('bad', `The code from ${name}'s phone is needed`, 'Nothing was changed.');
      return;
    }
  }
  const r = await api.removePartner(ctx.call, code);
  const o = removeOutcome(r.ok ? r.value : { error: r.error }, name, code);
  // A held removal is shown as held from this answer on, not only once the
  // partner state has been read again.
  if (r.ok && r.value.removingOn) partner.update({ removingOn: r.value.removingOn });
  toast(o.kind, o.title, o.body);
  await reread(ctx);
}
