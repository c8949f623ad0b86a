// The first-run screen: three questions in plain words, answered before the
// dashboard is drawn on a machine that needs them, or again later from the
// settings screen to add a goal. Finishing saves everything in one go and
// leaves the sentences of what changed in state.setupDone for the next
// screen to show once (setupdone.js). It is drawn without a dashboard
// record: the machine may have no settings file yet.
import { el } from './dom.js';
import { addPartner } from './partner.js';
import { answersOf, chosen, pick, preselect, setupSubtitle } from './setupflow.js';
import { alertBox, badge, btn, card, note, skeletonRows } from './ui.js';
import { healthReport, NO_REPORT } from './healthreport.js';
import * as api from './api.js';

// What the action bar's password field holds (usually nothing).
function barPassword() {
  const f = document.querySelector('#actionbar:not([hidden]) .bar-field:not([hidden]) input');
  return f ? f.value : '';
}

export function openSetup(state) {
  state.setupPicks = preselect(state.setup.questions);
  state.view = 'setup';
}

// At start, before any dashboard is read: the flow when the machine needs
// it (pending: the read of it already under way).
export async function loadSetup(state, ctx, pending) {
  const r = await (pending || api.setup(ctx.call));
  if (!r.ok || !r.value) return;
  state.setup = r.value;
  if (r.value.needed) openSetup(state);
  else state.setup = null;
}

// From the settings screen: the flow again, which only ever adds.
export async function runSetupAgain(state, ctx) {
  const r = await api.setup(ctx.call);
  if (!r.ok) { state.notice = { kind: 'bad', text: r.error }; ctx.render(); return; }
  state.setup = r.value;
  state.setupAgain = true;
  openSetup(state);
  ctx.render();
}

function leaveSetup(state, ctx) {
  state.setup = null;
  state.setupAgain = false;
  ctx.go('settings');
}

async function finishSetup(state, ctx) {
  if (state.busy) return;
  state.busy = true;
  ctx.render();
  const answers = answersOf(state.setupPicks || {});
  const r = await api.applySetup(ctx.call, answers, barPassword());
  const saved = r.ok && r.value && r.value.ok;
  if (saved) {
    state.setupDone = r.value.changes || [];
    state.restartNeeded = r.value.restartRequired && r.value.restartRequired.length ? r.value.restartRequired : null;
    state.setup = null;
    state.setupAgain = false;
    // The enforcement screen fetches a fresh report when none is held.
    healthReport.set(NO_REPORT);
    await ctx.go('enforcement');
  } else {
    state.notice = { kind: 'bad', text: r.ok ? ((r.value && r.value.error) || 'The settings could not be saved.') : r.error };
  }
  state.busy = false;
  await ctx.reload();
  const p = state.dash && state.dash.settings && state.dash.settings.protection;
  if (saved && answers.undo === 'partner' && !(p && p.partner && p.partner.key)) await addPartner(state, ctx);
}

// Skipping moves on whatever happens, as the person asked; a failed stamp
// is said, because setup will then be offered again at the next start.
async function skipSetup(state, ctx) {
  if (state.busy) return;
  state.busy = true;
  ctx.render();
  const r = await api.skipSetup(ctx.call, barPassword());
  const failure = !r.ok ? r.error : (r.value && r.value.ok) ? '' : ((r.value && r.value.error) || 'The settings could not be saved.');
  state.setup = null;
  await ctx.go('dashboard');
  state.busy = false;
  if (failure) ctx.toast('warn', 'Skipping setup was not recorded', `${failure} Brisel will ask again at the next start.`);
  await ctx.reload();
}

function answerButton(state, ctx, q, a) {
  const on = chosen(state.setupPicks || {}, q, a.value);
  return el('button', {
    type: 'button', class: `pick${on ? ' on' : ''}`, 'aria-pressed': on ? 'true' : 'false', 'data-value': a.value,
    onclick: () => { state.setupPicks = pick(state.setupPicks || {}, q, a.value); ctx.render(); },
  }, el('span', { class: `pick-box ${q.multi ? 'square' : 'round'}`, 'aria-hidden': 'true' }),
  el('span', { class: 'pick-text' }, el('strong', { text: a.label }), a.note && el('span', { class: 'pick-note', text: a.note })));
}

const questionCard = (state, ctx, q, i, n) => card({ title: q.question, desc: q.note, actions: badge(`${i + 1} of ${n}`), id: `setup-${q.key}` },
  el('div', { class: `picks${q.multi ? ' multi' : ''}`, role: 'group', 'aria-label': q.question }, (q.answers || []).map((a) => answerButton(state, ctx, q, a))));

export function setupView(state, ctx) {
  if (!state.setup) return skeletonRows(5);
  const qs = state.setup.questions || [];
  const busy = !!state.busy;
  return el('div', { class: 'stack', id: 'setup' },
    state.notice && alertBox(state.notice.kind || 'bad', state.notice.text, '', { close: () => { state.notice = null; ctx.render(); } }),
    el('p', { class: 'lead', text: state.setupAgain
      ? 'Pick another goal and Brisel adds what it needs. Running this again only ever adds protection: nothing you have set is loosened.'
      : 'Tell Brisel what you want help with, and it switches on everything that takes, in every browser and app on this PC. You can change any of it later.' }),
    qs.map((q, i) => questionCard(state, ctx, q, i, qs.length)),
    note('Windows will ask for permission once', 'The settings live in a protected folder, which is what stops anyone else changing them.'),
    el('div', { class: 'btnrow setup-actions' },
      btn(busy ? 'Setting up…' : 'Set it up', { variant: 'primary', busy, click: () => finishSetup(state, ctx) }),
      state.setupAgain ? btn('Cancel', { disabled: busy, click: () => leaveSetup(state, ctx) })
        : btn('Skip — I will configure it myself', { disabled: busy, click: () => skipSetup(state, ctx) })));
}

export const setupHead = (state) => ({ title: 'Set Brisel up', subtitle: state.setup ? setupSubtitle((state.setup.questions || []).length) : '' });
