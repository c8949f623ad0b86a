// The Usage screen's "Daily limits" tab: the draft's time limits with
// today's progress from the engine's time-limit view, adding a website or a
// program, and the pointer to Windows' own screen time. Every edit goes into
// the settings draft; the save flow decides what waits. Labels, sites and
// paths are only ever set as text.
import { el, styled } from './dom.js';
import { icon } from './icons.js';
import { programPickers, submitOnEnter } from './pickers.js';
import { normalizeSite, siteRefusal } from './sites.js';
import { alertBox, badge, btn, card, confirmAction, emptyState, switchEl } from './ui.js';
import { shown } from './websiterules.js';
import { allowanceChoices, allowanceName, progressOf } from './usagewords.js';
import { usageData } from './usagedata.js';
import * as api from './api.js';

const EXAMPLE = 'youtube.com';
const NEW_RULE = Object.freeze({ weekdays: 60, weekend: 120 });

const limitsOf = (s) => s?.limits || { enabled: true, rules: [] };

// The draft's limits, made when missing (on, with no rules).
function draftLimits(ctx) {
  const d = ctx.saver.draft();
  d.limits ||= { enabled: true };
  d.limits.rules ||= [];
  return d.limits;
}

function editLimits(ctx, fn) {
  fn(draftLimits(ctx));
  ctx.saver.markDirty();
}

const ruleKey = (r) => (r.site ? `site:${r.site}` : r.exe);
const ruleTitle = (r) => r.label || r.site || r.exe || '';
const statusOf = (state, r) => (usageData.get().limits?.statuses || []).find((s) => s.key === ruleKey(r)) || null;

function notice(ctx, text) {
  ctx.toast('bad', text);
}

function progress(status) {
  const p = progressOf(status);
  return el('div', { class: `limit-progress ${p.tone}` },
    p.fill !== null && el('span', { class: 'limit-bar' }, styled(el('span', { class: 'limit-fill' }), { width: `${p.fill}%` })),
    el('span', { class: 'hint', text: p.text }));
}

function allowanceSelect(label, value, change) {
  const s = el('select', { 'aria-label': label, onchange: (e) => change(Number(e.target.value)) },
    allowanceChoices(value).map((m) => el('option', { value: String(m), text: allowanceName(m) })));
  s.value = String(Math.round(Number(value) || 0));
  return el('label', { class: 'field' }, el('span', { text: label }), s);
}

function ruleItem(state, ctx, r) {
  const key = ruleKey(r);
  const title = ruleTitle(r);
  const status = statusOf(state, r);
  const edit = (fn) => editLimits(ctx, (l) => { const x = l.rules.find((y) => ruleKey(y) === key); if (x) fn(x); });
  const remove = async () => {
    const yes = await confirmAction(`Remove the limit on ${title}?`,
      'Removing a limit takes protection away, so an unblock delay — if one is set — holds it back for its full length.', { confirm: 'Remove limit' });
    if (yes) editLimits(ctx, (l) => { l.rules = l.rules.filter((y) => ruleKey(y) !== key); });
  };
  return el('li', { class: 'limit', 'data-limit': key },
    el('div', { class: 'limit-head' },
      el('div', {}, el('div', { class: 'row-name' }, el('strong', { text: title }),
        r.site && badge('website', 'quiet', 'globe'), status?.out && badge('time\'s up', 'warn', 'clock')),
      !r.site && el('span', { class: 'muted', text: r.path || r.exe })),
      el('button', { type: 'button', class: 'icon-btn', title: `Remove the limit on ${title}`, 'aria-label': `Remove the limit on ${title}`, onclick: remove }, icon('trash', 14))),
    progress(status),
    el('div', { class: 'limit-choices' },
      allowanceSelect('School days', r.weekdays, (v) => edit((x) => { x.weekdays = v; })),
      allowanceSelect('Weekend', r.weekend, (v) => edit((x) => { x.weekend = v; }))));
}

function addRule(ctx, rule) {
  editLimits(ctx, (l) => { l.rules.push({ ...rule, ...NEW_RULE }); l.enabled = true; });
}

// A typed address as a website limit; true when it was added.
function addSite(state, ctx, text) {
  const site = normalizeSite(text);
  if (!site) { ctx.toast('bad', ...siteRefusal(text)); return false; }
  if (limitsOf(shown(state)).rules?.some((r) => r.site === site)) { notice(ctx, `${site} already has a limit.`); return false; }
  addRule(ctx, { site });
  return true;
}

// A picked program, once the engine says it could be kept from opening:
// a limit ends in a launch block, so what cannot be blocked cannot be limited.
async function addProgram(ctx, p) {
  const exe = String(p.exe || '').toLowerCase();
  if (!exe) return;
  const r = await api.checkApp(ctx.call, { exe, path: p.path || '', methods: ['launch'] }, false);
  const problem = r.ok ? r.value : r.error;
  if (problem) { notice(ctx, problem); return; }
  addRule(ctx, { exe, label: p.name || '', path: p.path || '' });
}

function limitsCard(state, ctx, limits) {
  const rules = limits.rules || [];
  return card({ title: 'Daily time limits',
    desc: 'How long a program may be in front each day, with somebody at the keyboard. Five minutes before the end Brisel says so; at the end it closes the program, and it will not open again until midnight.',
    actions: rules.length > 0 && switchEl(limits.enabled !== false, { label: 'Daily time limits',
      change: (e) => editLimits(ctx, (l) => { l.enabled = e.target.checked; }) }) },
  rules.length ? el('ul', { class: 'limits' }, rules.map((r) => ruleItem(state, ctx, r)))
    : emptyState({ inline: true, glyph: 'clock', title: 'No limits yet.',
      why: 'Add a website such as youtube.com or twitch.tv, or pick a program, and choose how long it may be used on school days and at the weekend.' }));
}

function addCard(state, ctx, limits) {
  const add = (text) => addSite(state, ctx, text);
  const input = el('input', { type: 'text', 'data-key': 'limit-site', placeholder: EXAMPLE, 'aria-label': 'Website to limit', spellcheck: 'false', onkeydown: submitOnEnter(add) });
  const pick = { verb: 'Limit', strict: true, refusedLabel: 'cannot be limited',
    listed: (limits.rules || []).filter((r) => r.exe).map((r) => r.exe), add: (p) => addProgram(ctx, p) };
  return card({ title: 'Add a limit' },
    el('div', { class: 'inline-form' }, input,
      btn('Limit website', { variant: 'primary', icon: 'globe', click: async () => { if (await add(input.value)) input.value = ''; } })),
    el('p', { class: 'hint', text: 'A website\'s time is counted while it is open in front, in Chrome, Edge, Brave, Firefox, Opera or Vivaldi. Once it is used up, its tabs are closed and it is blocked in every browser until midnight.' }),
    programPickers(state, ctx, pick));
}

function familyCard(ctx) {
  const open = async () => {
    const r = await api.openWebPage(ctx.call, 'family-safety');
    if (!r.ok) ctx.toast('bad', 'Could not open the browser', r.error);
  };
  return card({ title: 'Screen time for the whole computer',
    desc: 'Brisel limits the apps and websites you choose. For a limit on the computer itself — two hours a day, or nothing after nine — Windows has one built in, in Microsoft Family Safety, and the two work together.' },
  el('ol', { class: 'steps' }, ['Add your child to your Microsoft family, with a Microsoft account of their own.',
    'Have them sign in to this computer with that account.',
    'In Family Safety, open their Screen time and set a daily amount and the hours Windows may be used.'].map((t) => el('li', { text: t }))),
  el('p', { class: 'hint', text: 'Leave Family Safety\'s web and search filters off. They work in Microsoft Edge only and stop every other browser; Brisel already filters every browser on this computer.' }),
  el('div', {}, btn('Open Family Safety', { icon: 'arrowUpRight', click: open })));
}

export function limitsTab(state, ctx) {
  const limits = limitsOf(shown(state));
  const view = usageData.get().limits;
  const stale = view?.inForce && !view.measuring && limits.enabled !== false;
  return [
    stale && alertBox('warn', 'Time is not being measured right now',
      'The Brisel service measures time in front of each limited program. It has not reported in the last minute — check Enforcement, or restart the engine.'),
    limitsCard(state, ctx, limits), addCard(state, ctx, limits), familyCard(ctx),
  ];
}
