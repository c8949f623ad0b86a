// The first-run screen: three questions in plain words, answered before the
// dashboard is drawn on a machine that needs them, or again later from the
// settings screen to add a goal. Finishing saves everything in one go and
// hands the sentences of what changed to the next screen to show once
// (setupdone.js). It is drawn without a dashboard record: the machine may
// have no settings file yet. The questions, the answers picked, whether it
// runs again from the settings and whether it is saving are its model.
import { el } from './dom.js';
import { addPartner } from './partner.js';
import { answersOf, chosen, pick, preselect, setupSubtitle } from './setupflow.js';
import { alertBox, badge, btn, card, note, skeletonRows } from './ui.js';
import { healthReport, NO_REPORT } from './healthreport.js';
import { restartAfter } from './restartwait.js';
import { announceSetupDone } from './setupdone.js';
import { createModel, redrawOn } from './model.js';
import * as api from './api.js';

// setup: the questions from the program (null when the flow is not
// open); picks: the answers chosen; again: opened from the settings to
// add a goal; busy: finishing or skipping runs.
export const setupFlow = createModel({ setup: null, picks: {}, again: false, busy: false });
const follow = redrawOn([setupFlow], () => document.getElementById('setup') !== null);

// What the action bar's password field holds (usually nothing).
function barPassword() {
  const f = document.querySelector('#actionbar:not([hidden]) .bar-field:not([hidden]) input');
  return f ? f.value : '';
}

// Opens the flow on the questions read (again: from the settings).
export function openSetup(state, setup, again = false) {
  setupFlow.update({ setup, picks: preselect(setup.questions), again });
  state.view = 'setup';
}

// At start, before any dashboard is read: the flow when the machine needs
// it (pending: the read of it already under way).
export async function loadSetup(state, ctx, pending) {
  const r = await (pending || api.setup(ctx.call));
  if (!r.ok || !r.value) return;
  if (r.value.needed) openSetup(state, r.value);
}

// From the settings screen: the flow again, which only ever adds.
export async function runSetupAgain(state, ctx) {
  const r = await api.setup(ctx.call);
  if (!r.ok) { state.notice = { kind: 'bad', text: r.error }; ctx.render(); return; }
  openSetup(state, r.value, true);
  ctx.render();
}

function leaveSetup(ctx) {
  setupFlow.update({ setup: null, again: false });
  ctx.go('settings');
}

async function finishSetup(state, ctx) {
  if (setupFlow.get().busy) return;
  setupFlow.update({ busy: true });
  const answers = answersOf(setupFlow.get().picks);
  const r = await api.applySetup(ctx.call, answers, barPassword());
  const saved = r.ok && r.value && r.value.ok;
  if (saved) {
    announceSetupDone(r.value.changes || []);
    restartAfter(r.value.restartRequired);
    setupFlow.update({ setup: null, again: false });
    // The enforcement screen fetches a fresh report when none is held.
    healthReport.set(NO_REPORT);
    await ctx.go('enforcement');
  } else {
    state.notice = { kind: 'bad', text: r.ok ? ((r.value && r.value.error) || 'The settings could not be saved.') : r.error };
  }
  setupFlow.update({ busy: false });
  await ctx.reload();
  const p = state.dash && state.dash.settings && state.dash.settings.protection;
  if (saved && answers.undo === 'partner' && !(p && p.partner && p.partner.key)) await addPartner(state, ctx);
}

// Skipping moves on whatever happens, as the person asked; a failed stamp
// is said, because setup will then be offered again at the next start.
async function skipSetup(state, ctx) {
  if (setupFlow.get().busy) return;
  setupFlow.update({ busy: true });
  const r = await api.skipSetup(ctx.call, barPassword());
  const failure = !r.ok ? r.error : (r.value && r.value.ok) ? '' : ((r.value && r.value.error) || 'The settings could not be saved.');
  setupFlow.update({ setup: null });
  await ctx.go('dashboard');
  setupFlow.update({ busy: false });
  if (failure) ctx.toast('warn', 'Skipping setup was not recorded', `${failure} Brisel will ask again at the next start.`);
  await ctx.reload();
}

function answerButton(q, a) {
  const on = chosen(setupFlow.get().picks, q, a.value);
  return el('button', {
    type: 'button', class: `pick${on ? ' on' : ''}`, 'aria-pressed': on ? 'true' : 'false', 'data-value': a.value,
    onclick: () => setupFlow.update({ picks: pick(setupFlow.get().picks, q, a.value) }),
  }, el('span', { class: `pick-box ${q.multi ? 'square' : 'round'}`, 'aria-hidden': 'true' }),
  el('span', { class: 'pick-text' }, el('strong', { text: a.label }), a.note && el('span', { class: 'pick-note', text: a.note })));
}

const questionCard = (q, i, n) => card({ title: q.question, desc: q.note, actions: badge(`${i + 1} of ${n}`), id: `setup-${q.key}` },
  el('div', { class: `picks${q.multi ? ' multi' : ''}`, role: 'group', 'aria-label': q.question }, (q.answers || []).map((a) => answerButton(q, a))));

export function setupView(state, ctx) {
  follow(ctx.render);
  const { setup, again, busy } = setupFlow.get();
  if (!setup) return skeletonRows(5);
  const qs = setup.questions || [];
  return el('div', { class: 'stack', id: 'setup' },
    state.notice && alertBox(state.notice.kind || 'bad', state.notice.text, '', { close: () => { state.notice = null; ctx.render(); } }),
    el('p', { class: 'lead', text: again
      ? 'Pick another goal and Brisel adds what it needs. Running this again only ever adds protection: nothing you have set is loosened.'
      : 'Tell Brisel what you want help with, and it switches on everything that takes, in every browser and app on this PC. You can change any of it later.' }),
    qs.map((q, i) => questionCard(q, i, qs.length)),
    note('Windows will ask for permission once', 'The settings live in a protected folder, which is what stops anyone else changing them.'),
    el('div', { class: 'btnrow setup-actions' },
      btn(busy ? 'Setting up…' : 'Set it up', { variant: 'primary', busy, click: () => finishSetup(state, ctx) }),
      again ? btn('Cancel', { disabled: busy, click: () => leaveSetup(ctx) })
        : btn('Skip — I will configure it myself', { disabled: busy, click: () => skipSetup(state, ctx) })));
}

export function setupHead() {
  const { setup } = setupFlow.get();
  return { title: 'Set Brisel up', subtitle: setup ? setupSubtitle((setup.questions || []).length) : '' };
}
