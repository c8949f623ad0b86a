// The Plans screen: the list of plans with what each does now, the
// templates a new plan starts from, and the editor of one plan. Every edit
// goes into the settings draft and is saved by the save flow. Plan names,
// sites, programs and group names are only ever set as text.
import { el, styled } from './dom.js';
import { icon } from './icons.js';
import { WEEKDAYS } from './nav.js';
import { addWindow, planFromTemplate, programName, setDays, setMode, TEMPLATES, toggleDay } from './plans.js';
import { deleteTitle, listSubtitle, planTitle, statusBadge, whatWords, whenWords, windowWords } from './planwords.js';
import { live } from './patch.js';
import { createModel, redrawOn } from './model.js';
import { programLists, programPickers, submitOnEnter } from './pickers.js';
import { normalizeSite, siteRefusal } from './sites.js';
import { badge, btn, card, confirmAction, emptyState, held, note, switchEl } from './ui.js';
import { weekDrawing } from './weekdraw.js';
import { shown } from './websiterules.js';
import { showCommands } from './settingsmore.js';
import * as api from './api.js';

const MODES = Object.freeze([
  { when: 'always', name: 'Always', why: 'Blocked whenever the plan is on.', day: [[0, 1440]] },
  { when: 'block_during', name: 'At set times', why: 'Blocked only inside the times you set.', day: [[540, 1020]] },
  { when: 'allow_during', name: 'Outside set times', why: 'Blocked except inside the times you set.', day: [[0, 540], [1020, 1440]] },
]);
const NOT_IN_PLANS = new Set(['ads', 'tracking', 'security']);
const DAY_SETS = Object.freeze([
  { value: 'every', label: 'Every day', days: [] }, { value: 'weekdays', label: 'Weekdays', days: WEEKDAYS.slice(0, 5) },
  { value: 'weekends', label: 'Weekends', days: WEEKDAYS.slice(5) },
]);
const SUBTITLE = 'What this plan blocks, and when. Every plan that is on runs at the same time.';
const ADD_UP = 'Each plan only ever adds blocking. A site in two plans is blocked for the hours of both, and anything you block all the time under Websites or Apps stays blocked whatever a plan says. Turning a plan off, removing something from it or shortening its hours counts as weakening protection, so it waits out the unblock delay and needs the password or your partner\'s code.';

const plansOf = (state) => shown(state)?.plans || [];
const groupName = (state, id) => (state.catalog?.groups || []).find((g) => g.id === id)?.name || id;

// Edits the draft's copy of one plan and lets the save flow take it.
function editPlan(ctx, id, fn) {
  const p = (ctx.saver.draft().plans || []).find((x) => x.id === id);
  if (!p) return;
  fn(p);
  ctx.saver.markDirty();
}

function screenHead(title, subtitle, ...actions) {
  return el('div', { class: 'screen-head' },
    el('div', {}, el('h2', { text: title }), el('p', { class: 'subtitle', text: subtitle })),
    el('div', { class: 'btnrow' }, actions));
}

function stateOf(state, plan) {
  return (state.dash?.plans || []).find((s) => s.id === plan.id) || null;
}

function statusEl(state, plan) {
  const b = statusBadge(plan, stateOf(state, plan));
  if (!b) return null;
  return el('span', { class: 'plan-status' }, badge(b.text, b.kind || 'quiet'), b.held && held());
}

function onSwitch(ctx, plan) {
  return switchEl(plan.on, { label: `${planTitle(plan)} on`,
    change: (e) => editPlan(ctx, plan.id, (p) => { p.on = e.target.checked; }) });
}

// Which page of the screen shows: the plan open in the editor (its id, or
// null for the list) and whether the templates are being picked from. The
// screen follows it.
export const planPage = createModel({ open: null, adding: false });

// The screen is drawn again whenever its page or an open picker changes,
// while it is on the page.
const follow = redrawOn([planPage, programLists], () => document.getElementById('plans') !== null);

function open(id) {
  planPage.set({ open: id, adding: false });
}

// --- The list.

function planRow(state, ctx, plan) {
  const stop = (e) => e.stopPropagation();
  return el('div', { class: 'plan-row', role: 'button', tabindex: '0', 'data-plan': plan.id,
    onclick: () => open(plan.id), onkeydown: (e) => { if (e.key === 'Enter' && e.target === e.currentTarget) open(plan.id); } },
  weekDrawing(plan, { small: true }),
  el('div', { class: 'plan-text' }, el('strong', { text: planTitle(plan) }),
    el('span', { class: 'muted', text: `${whenWords(plan)} · ${whatWords(plan, state.catalog)}` })),
  el('div', { class: 'row-control', onclick: stop }, plan.on && statusEl(state, plan), onSwitch(ctx, plan),
    btn('Edit', { size: 'small', click: () => open(plan.id) })));
}

function listPage(state, ctx) {
  const plans = plansOf(state);
  const adding = () => planPage.update({ adding: true });
  const commands = el('p', { class: 'hint plan-commands' }, 'Plans can be switched from a script or Task Scheduler too — ',
    el('code', { text: 'brisel-svc -plan-on Work' }), ' ', btn('Commands', { size: 'small', click: () => showCommands(state, ctx) }));
  return [
    screenHead('Plans', listSubtitle(plans), plans.length > 0 && btn('New plan', { variant: 'primary', icon: 'plus', click: adding })),
    plans.length ? el('div', { class: 'plan-list' }, plans.map((p) => planRow(state, ctx, p)))
      : emptyState({ glyph: 'calendar', title: 'No plans yet',
        why: 'A plan is what to block and when: social media in working hours, games after bedtime, adult sites always. Every plan that is on runs at the same time.',
        action: btn('New plan', { variant: 'primary', icon: 'plus', click: adding }) }),
    commands,
    note('How plans add up', ADD_UP),
  ];
}

// --- The templates.

function addFrom(state, ctx, key) {
  const plan = planFromTemplate(key);
  (ctx.saver.draft().plans ||= []).push(plan);
  planPage.set({ open: plan.id, adding: false });
  ctx.saver.markDirty();
}

function templatesPage(state, ctx) {
  return [
    screenHead('New plan', 'Start from one of these and change anything, or start from nothing.',
      btn('Cancel', { click: () => planPage.update({ adding: false }) })),
    el('div', { class: 'tiles' }, TEMPLATES.map((t) => el('button', {
      type: 'button', class: 'tile', 'data-template': t.key, onclick: () => addFrom(state, ctx, t.key) },
    el('span', { class: 'muted', text: t.line }), el('strong', { text: t.name || 'Blank plan' }),
    el('span', { class: 'hint', text: t.groups.length ? t.groups.map((g) => groupName(state, g)).join(', ') : 'Pick everything yourself.' }),
    t.key !== 'blank' && weekDrawing(t, { small: true })))),
  ];
}

// --- The editor.

function timeInput(label, value, change) {
  return el('label', { class: 'field' }, el('span', { text: label }), el('input', {
    type: 'time', value, 'aria-label': label, onchange: (e) => { if (e.target.value) change(e.target.value); else e.target.value = value; } }));
}

function windowRow(ctx, plan, w, i) {
  const edit = (fn) => editPlan(ctx, plan.id, (p) => fn(p.windows[i]));
  const days = w.days?.length ? w.days : WEEKDAYS;
  const set = DAY_SETS.find((s) => windowWords({ days: s.days, start: '', end: '' }) === windowWords({ days: w.days, start: '', end: '' }));
  const pick = el('select', { 'aria-label': 'Days', onchange: (e) => edit((x) => setDays(x, DAY_SETS.find((s) => s.value === e.target.value).days)) },
    DAY_SETS.map((s) => el('option', { value: s.value, text: s.label })), !set && el('option', { value: 'some', text: 'Some days', disabled: true }));
  pick.value = set ? set.value : 'some';
  return el('div', { class: 'window-row', 'data-window': i },
    timeInput('From', w.start, (v) => edit((x) => { x.start = v; })), el('span', { class: 'muted', text: 'to' }),
    timeInput('To', w.end, (v) => edit((x) => { x.end = v; })), pick,
    el('div', { class: 'day-buttons' }, WEEKDAYS.map((d) => el('button', {
      type: 'button', class: `day${days.includes(d) ? ' on' : ''}`, 'aria-pressed': days.includes(d) ? 'true' : 'false', 'data-day': d,
      title: d, onclick: () => edit((x) => toggleDay(x, d)) }, el('span', { text: d.slice(0, 2) })))),
    plan.windows.length > 1 && btn('Remove', { size: 'small', icon: 'trash', click: () => editPlan(ctx, plan.id, (p) => p.windows.splice(i, 1)) }));
}

function whenCard(ctx, plan) {
  const timed = plan.when === 'block_during' || plan.when === 'allow_during';
  return card({ title: 'When' },
    el('div', { class: 'tiles modes' }, MODES.map((m) => el('button', {
      type: 'button', class: `tile${(plan.when || 'always') === m.when ? ' on' : ''}`, 'data-mode': m.when,
      'aria-pressed': (plan.when || 'always') === m.when ? 'true' : 'false',
      onclick: () => editPlan(ctx, plan.id, (p) => setMode(p, m.when)) },
    el('strong', { text: m.name }), el('span', { class: 'hint', text: m.why }),
    el('span', { class: 'day-strip' }, m.day.map(([a, b]) => styled(el('span'), { left: `${a / 14.4}%`, width: `${(b - a) / 14.4}%` })))))),
    timed && el('div', { class: 'windows' }, (plan.windows || []).map((w, i) => windowRow(ctx, plan, w, i)),
      btn('Add another time', { icon: 'plus', click: () => editPlan(ctx, plan.id, addWindow) }),
      el('p', { class: 'hint', text: 'A time that ends before it starts runs overnight. The same start and end is the whole day.' }),
      el('strong', { class: 'week-title', text: 'Blocked across the week' }), weekDrawing(plan, { small: false })));
}

function categoriesCard(state, ctx, plan) {
  const groups = (state.catalog?.groups || []).filter((g) => !NOT_IN_PLANS.has(g.id));
  const has = (id) => (plan.groups || []).includes(id);
  return card({ title: 'Categories' },
    el('div', { class: 'chips' }, groups.map((g) => el('button', {
      type: 'button', class: `chip${has(g.id) ? ' on' : ''}`, 'aria-pressed': has(g.id) ? 'true' : 'false', title: g.desc || '', 'data-group': g.id,
      onclick: () => editPlan(ctx, plan.id, (p) => { p.groups = has(g.id) ? p.groups.filter((x) => x !== g.id) : [...(p.groups || []), g.id]; }) },
    el('span', { text: g.name || g.id })))),
    el('p', { class: 'hint', text: 'Ads, trackers and malware are blocked all the time under Websites, so they are not part of plans.' }));
}

function tags(items, label, remove) {
  return el('ul', { class: 'tags' }, items.map((t) => el('li', { class: 'tag' }, el('span', { text: t }),
    el('button', { type: 'button', class: 'icon-btn', title: `Remove ${t}`, 'aria-label': `Remove ${t}`, onclick: () => remove(t) }, icon('x', 12)))));
}

function entry(key, label, placeholder, add, ...more) {
  const input = el('input', { type: 'text', 'data-key': key, placeholder, 'aria-label': label, spellcheck: 'false', onkeydown: submitOnEnter(add) });
  // The field on the page, which this drawing's own may have been made into.
  const click = async () => {
    const field = live(input);
    if (await add(field.value)) field.value = '';
  };
  return el('div', { class: 'inline-form' }, input, more.length ? more : btn('Add', { icon: 'plus', click }));
}

// Adds to one of the plan's lists; false (with a toast) when it is not one.
function adder(ctx, plan, list, reduce, refusal) {
  return (text) => {
    const v = reduce(text);
    if (!v) { ctx.toast('bad', ...(typeof refusal === 'function' ? refusal(text) : refusal)); return false; }
    if (!(plan[list] || []).includes(v)) editPlan(ctx, plan.id, (p) => { (p[list] ||= []).push(v); });
    return true;
  };
}

function sitesCard(ctx, plan) {
  const add = adder(ctx, plan, 'sites', normalizeSite, siteRefusal);
  const sites = plan.sites || [];
  return card({ title: 'Websites' }, entry('plan-site', 'Website to add', 'example.com', add),
    sites.length ? tags(sites, 'site', (s) => editPlan(ctx, plan.id, (p) => { p.sites = p.sites.filter((x) => x !== s); }))
      : el('p', { class: 'hint', text: 'A website covers everything under it: example.com also blocks www.example.com and mail.example.com.' }));
}

function appsCard(state, ctx, plan) {
  const add = adder(ctx, plan, 'apps', programName, ['That is not a program', 'Pick one, or type its name such as steam.exe.']);
  const apps = plan.apps || [];
  const browse = async () => {
    const r = await api.browseForExecutable(ctx.call);
    if (!r.ok) ctx.toast('bad', 'Could not open the picker', r.error);
    else if (r.value) add(r.value);
  };
  const pick = { verb: 'Add', listed: apps, refusedLabel: 'cannot be in a plan', add: (p) => add(p.path || p.exe) };
  return card({ title: 'Apps' },
    entry('plan-app', 'Program to add', 'steam.exe', add, btn('Browse…', { icon: 'folder', click: browse })),
    programPickers(state, ctx, pick),
    apps.length ? tags(apps, 'app', (a) => editPlan(ctx, plan.id, (p) => { p.apps = p.apps.filter((x) => x !== a); }))
      : el('p', { class: 'hint', text: 'No apps yet. While the plan blocks, these cannot be opened, and any already open are closed.' }));
}

async function remove(state, ctx, plan) {
  const yes = await confirmAction(deleteTitle(plan),
    'What it blocks is no longer blocked by it. Like any change that takes protection away, this waits out the unblock delay.', { confirm: 'Delete plan' });
  if (!yes) return;
  const d = ctx.saver.draft();
  d.plans = (d.plans || []).filter((p) => p.id !== plan.id);
  planPage.update({ open: null });
  ctx.saver.markDirty();
}

function editor(state, ctx, plan) {
  const back = () => planPage.update({ open: null });
  const what = whatWords(plan, state.catalog);
  return [
    el('div', {}, btn('All plans', { icon: 'chevronLeft', size: 'small', click: back })),
    screenHead(planTitle(plan), SUBTITLE, plan.on && statusEl(state, plan), onSwitch(ctx, plan)),
    card({ title: 'Name' }, el('input', { type: 'text', 'data-key': `plan-name-${plan.id}`, class: 'plan-name', maxlength: '60', placeholder: 'Work', value: plan.name || '', 'aria-label': 'Name',
      onchange: (e) => {
        const v = e.target.value.trim();
        if (v) editPlan(ctx, plan.id, (p) => { p.name = v; }); else e.target.value = plan.name || '';
      } })),
    whenCard(ctx, plan), categoriesCard(state, ctx, plan), sitesCard(ctx, plan), appsCard(state, ctx, plan),
    el('footer', { class: 'plan-foot' },
      el('div', {}, el('strong', { text: whenWords(plan) }),
        el('p', { class: 'muted', text: what === 'Nothing yet' ? 'Nothing to block yet: pick a category, a website or an app.' : `Blocks ${what}` })),
      el('div', { class: 'btnrow' }, btn('Delete plan', { variant: 'danger', icon: 'trash', click: () => remove(state, ctx, plan) }),
        btn('Done', { variant: 'primary', click: back }))),
  ];
}

export function plansView(state, ctx) {
  follow(ctx.render);
  const page = planPage.get();
  let body;
  if (page.adding) body = templatesPage(state, ctx);
  else {
    const plan = page.open && plansOf(state).find((p) => p.id === page.open);
    body = plan ? editor(state, ctx, plan) : listPage(state, ctx);
  }
  return el('div', { class: 'stack', id: 'plans' }, body);
}
