// The Protection screen: which of the five layers are in place, and the
// controls that make loosening slow (the unblock delay, pause limits,
// uninstall protection, the password and the accountability partner).
// The settings controls edit the draft; the password and the partner
// change only through their dialogs.
import { el } from './dom.js';
import { icon } from './icons.js';
import { commandLine } from './command.js';
import { forSomeoneElse, layerLink, layersSubtitle, passwordButtons } from './layers.js';
import { addPartner, loadPartner, partner, removePartner } from './partner.js';
import { plainName } from './partnerwords.js';
import { changePassword, passwordBusy } from './password.js';
import { redrawOn } from './model.js';
import { alertBox, badge, btn, card, mark, note, switchEl } from './ui.js';
import { select } from './websites.js';

const DELAYS = [['No delay', '0s'], ['1 hour', '1h0m0s'], ['8 hours', '8h0m0s'], ['24 hours', '24h0m0s'], ['1 week', '168h0m0s']];
const PER_DAY = [0, 1, 2, 3, 5, 10];
const LONGEST = [[0, 'No limit'], [5, '5 minutes'], [15, '15 minutes'], [30, '30 minutes'], [60, '1 hour'], [120, '2 hours']];

const shownSettings = (state) => state.draft || (state.dash && state.dash.settings) || {};
const protectionOf = (s) => s.protection || {};
const partnerName = (p) => plainName(p.partner && p.partner.name);

function edit(ctx, fn) {
  fn(ctx.saver.draft().protection ||= {});
  ctx.saver.markDirty();
}

// Switches to the layer's screen, or scrolls to its card on this one and
// puts the keyboard on its first control.
export async function goToLayer(go, state, ctx) {
  const at = go.indexOf('#');
  if (at < 0) { ctx.go(go); return; }
  const screen = go.slice(0, at);
  if (screen && state.view !== screen) await ctx.go(screen);
  const target = document.getElementById(go.slice(at + 1));
  if (!target) return;
  const still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  target.scrollIntoView({ block: 'center', behavior: still ? 'auto' : 'smooth' });
  const first = target.querySelector('input, select, button, textarea');
  if (first) first.focus({ preventScroll: true });
}

export function layerRow(layer, state, ctx) {
  const link = layerLink(layer);
  const body = [mark(layer.inPlace ? 'enforced' : 'off'),
    el('div', { class: 'row-text' },
      el('div', { class: 'row-name' }, el('span', { text: layer.name }), badge(layer.inPlace ? 'in place' : 'off', layer.inPlace ? 'ok' : 'quiet')),
      el('p', { class: 'row-why', text: layer.detail })),
    link && el('span', { class: 'layer-go' }, el('span', { text: link.label }), icon('arrowRight', 14))];
  if (!link) return el('div', { class: 'row layer' }, body);
  const activate = () => goToLayer(link.go, state, ctx);
  return el('div', {
    class: 'row layer link', role: 'link', tabindex: 0, 'aria-label': `${layer.name}: ${link.label}`, onclick: activate,
    onkeydown: (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); activate(); } },
  }, body);
}

// The delays offered, with a stored one that is not among them kept as it is.
function delayChoices(current) {
  const list = DELAYS.map(([label, value]) => ({ label, value }));
  return list.some((o) => o.value === current) ? list : [...list, { label: current, value: current }];
}

function delayCard(state, ctx) {
  const p = protectionOf(shownSettings(state));
  return card({ id: 'protect-delay', title: 'Unblock delay' },
    el('label', { class: 'field' }, el('span', { text: 'How long a weakening change waits' }),
      select(delayChoices(p.unblock_delay || '0s'), p.unblock_delay || '0s',
        (v) => edit(ctx, (d) => { d.unblock_delay = v; }), 'How long a weakening change waits')),
    el('p', { class: 'hint', text: 'Turning protection down waits. Turning it up applies at once.' }));
}

function pausesCard(state, ctx) {
  const pauses = protectionOf(shownSettings(state)).pauses || {};
  const choose = (key, v) => edit(ctx, (d) => {
    const old = d.pauses || {};
    d.pauses = { per_day: old.per_day || 0, max_minutes: old.max_minutes || 0, [key]: Number(v) };
  });
  return card({ id: 'protect-pauses', title: 'Pause limits',
    desc: 'A pause is the easy way round everything else — five minutes, then five more. Cap how many a day, and how long each runs.' },
  el('label', { class: 'field' }, el('span', { text: 'Pauses a day' }),
    select(PER_DAY.map((n) => ({ value: String(n), label: n ? String(n) : 'No limit' })), String(pauses.per_day || 0), (v) => choose('per_day', v), 'Pauses a day')),
  el('p', { class: 'hint', text: 'Counted from midnight. Turning the clock back does not give any back.' }),
  el('label', { class: 'field' }, el('span', { text: 'Longest pause' }),
    select(LONGEST.map(([n, label]) => ({ value: String(n), label })), String(pauses.max_minutes || 0), (v) => choose('max_minutes', v), 'Longest pause')),
  el('p', { class: 'hint', text: 'Lowering a limit applies at once. Raising or removing one waits out the unblock delay, and needs the password or the partner\'s code.' }));
}

function uninstallCard(state, ctx) {
  const on = !!protectionOf(shownSettings(state)).lock_service;
  const label = 'Deny stopping and deleting the service';
  return card({ id: 'protect-uninstall', title: 'Uninstall protection' },
    el('div', { class: 'row' }, el('div', { class: 'row-text' }, el('div', { class: 'row-name' }, el('span', { text: label })),
      el('p', { class: 'row-why', text: 'So it cannot be switched off from the Services window. Turning it off waits out the unblock delay like any other weakening change.' })),
    el('div', { class: 'row-control' }, switchEl(on, { label, change: (e) => edit(ctx, (d) => { d.lock_service = e.target.checked; }) }))));
}

function passwordCard(state, ctx) {
  const s = shownSettings(state);
  const p = protectionOf(s);
  const b = passwordButtons(s);
  const run = (removing) => changePassword(ctx.bridge, state, { removing, load: ctx.reload, discard: () => ctx.saver.discard(), redraw: ctx.render });
  const busy = passwordBusy.get();
  const name = partnerName(p);
  return card({ id: 'protect-password', title: 'Password', actions: badge(p.password_hash ? 'set' : 'not set', p.password_hash ? 'ok' : 'quiet'),
    desc: p.password_hash ? 'A password is set. It is asked for whenever a change would take protection away — never to add some.'
      : 'No password is set, so anyone who can write the settings file can take protection away.' },
  el('div', { class: 'btnrow' }, btn(busy ? 'Changing the password\u2026' : b.change, { busy, click: () => run(false) }),
    b.remove && btn('Remove', { disabled: busy, click: () => run(true) })),
  p.partner && p.partner.key && el('p', { class: 'hint', text: `While ${name} is your accountability partner, their code is asked for instead of the password.` }));
}

function partnerCard(state, ctx) {
  const p = protectionOf(shownSettings(state));
  if (!(p.partner && p.partner.key)) {
    return card({ id: 'protect-partner', title: 'Accountability partner', actions: badge('not set'),
      desc: 'Give a trusted person the key. Changes that take protection away then need the 6-digit code from their phone — so you have to ask them. No account, no spying: they never see what you browse.' },
    el('div', { class: 'btnrow' }, btn('Add a partner', { variant: 'primary', icon: 'user', click: () => addPartner(state, ctx) })));
  }
  const name = partnerName(p);
  const st = partner.get() || {};
  const removing = !!st.removingOn;
  return card({ id: 'protect-partner', title: 'Accountability partner', actions: removing ? badge('removing', 'warn') : badge('set', 'ok'),
    desc: `${name}'s phone holds the key. Turning protection down, pausing, uninstalling or updating Brisel needs the code it shows.` },
  removing
    ? alertBox('warn', 'Removal requested', `${name} stays your partner until ${st.removingOn}. Until then their code is still the key — or, if ${name} agrees, their code removes them now.`,
      { actions: el('div', { class: 'btnrow' }, btn(`Remove now with ${name}'s code`, { click: () => removePartner(state, ctx, true) })) })
    : el('div', { class: 'btnrow' }, btn('Remove partner', { variant: 'danger', click: () => removePartner(state, ctx, false) })),
  st.added && el('p', { class: 'hint', text: `Added ${st.added}.` }));
}

function stuckCard(state) {
  const p = protectionOf(shownSettings(state));
  return card({ title: 'If it ever leaves you stuck' },
    el('p', { text: 'From an administrator prompt, this turns uninstall protection off. It asks for the settings password when one is set.' }),
    commandLine('brisel-svc -unlock-service'),
    el('p', { class: 'hint', text: 'Forgotten the password? An administrator can remove the "password_hash" line from C:\\ProgramData\\Brisel\\settings.json. Once the unblock delay has passed, the password is gone and the command works without it.' }),
    p.partner && p.partner.key && el('p', { class: 'hint', text: 'Partner out of reach? Remove them on the Accountability partner card: no code is needed, and it takes a week.' }));
}

// The administrator-account alert, also shown by the dashboard: a warning
// when the settings look like protecting someone else.
export function adminAccountAlert(d) {
  const a = d && d.account;
  if (!a || !a.admin) return null;
  const title = a.name ? `“${a.name}” is an administrator account` : 'This Windows account is an administrator account';
  return alertBox(forSomeoneElse(d.settings) ? 'warn' : 'info', title,
    'Anyone signed in to it can uninstall programs and change Windows\' own settings, which is one step from getting around Brisel. If someone you are protecting uses this account, sign in to your own administrator account and make theirs a standard one: Windows Settings › Accounts › Other users › Change account type. If this account is yours, there is nothing to do.');
}

// The screen is drawn again whenever the partner state or the password
// change it shows changes, while it is on the page.
const follow = redrawOn([partner, passwordBusy], () => document.getElementById('protection') !== null);

// The partner state is read when the screen opens (drawn while another
// screen is still on the page) and after every change.
function partnerOnOpen(ctx) {
  if (document.getElementById('protection')) return;
  loadPartner(ctx);
}

export function protectionView(state, ctx) {
  follow(ctx.render);
  partnerOnOpen(ctx);
  const layers = (state.dash.protection && state.dash.protection.layers) || [];
  const filesOff = layers.length > 0 && !layers[0].inPlace;
  return el('div', { class: 'stack', id: 'protection' },
    adminAccountAlert(state.dash),
    note('None of these stops a determined administrator',
      'Stopping the service always wins without a kernel driver and a signing certificate. Saying so is better than implying otherwise — what these buy is friction, and the delay below is the only one that costs time rather than a click.'),
    card({ title: 'What is in place', id: 'protect-layers' }, el('div', { class: 'rows' }, layers.map((l) => layerRow(l, state, ctx)))),
    filesOff && alertBox('warn', 'Any user can edit the settings file', 'Run this once from an administrator prompt:',
      { actions: commandLine('brisel-svc -protect-settings') }),
    el('div', { class: 'cols even protect-cols' },
      el('div', { class: 'stack' }, delayCard(state, ctx), pausesCard(state, ctx), uninstallCard(state, ctx)),
      el('div', { class: 'stack' }, passwordCard(state, ctx), partnerCard(state, ctx), stuckCard(state))));
}

export const protectionHead = (state) => ({ title: 'Protection', subtitle: layersSubtitle(state.dash && state.dash.protection && state.dash.protection.layers) });
