// The focus timer's start screen: a rhythm, a number of blocks, the
// categories held during work, and "Start focus". The held categories are
// settings: a change goes through the save flow, and an unsaved change is
// saved before the session starts, because the engine copies them from the
// stored settings when the session begins.
import { el, styled } from './dom.js';
import { btn, card } from './ui.js';
import { clock, fitPick, FOCUS_GROUPS, focusMinutes, maxBlocks, minutesText, readPick, rhythmOf, RHYTHMS } from './focuslogic.js';
import { SLOW_HINT } from './pause.js';
import { showCommands } from './settingsmore.js';
import * as api from './api.js';

const PICK_KEY = 'brisel.focus.pick';
const store = {
  get(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } },
  set(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* refused: the pick lasts for this page only */ } },
};

// Page memory: the pick (read once), and a start in progress.
export const start = { pick: null, busy: false, slow: false };

export function currentPick() {
  if (!start.pick) start.pick = readPick(store.get(PICK_KEY));
  const fitted = fitPick(start.pick);
  if (fitted !== start.pick) remember(fitted);
  return start.pick;
}

function remember(pick) {
  start.pick = pick;
  store.set(PICK_KEY, JSON.stringify(pick));
}

// The held categories: the draft's, the stored settings', else the engine's default.
export function heldGroups(state) {
  const f = (state.draft && state.draft.focus) || (state.dash && state.dash.settings && state.dash.settings.focus) || {};
  if (Array.isArray(f.groups) && f.groups.length) return f.groups;
  return (state.dash && state.dash.focus && state.dash.focus.groups) || [];
}

function pattern(r) {
  const parts = [];
  for (let i = 0; i < r.drawn; i++) {
    if (i) parts.push(styled(el('span', { class: 'strip-rest' }), { flex: String(r.brk) }));
    parts.push(styled(el('span', { class: 'strip-work' }), { flex: String(r.work) }));
  }
  return el('span', { class: 'mini-strip', 'aria-hidden': 'true' }, parts);
}

function rhythmTiles(pick, ctx) {
  return el('div', { class: 'tiles rhythms', role: 'radiogroup', 'aria-label': 'Rhythm' }, RHYTHMS.map((r) => el('button', {
    type: 'button', role: 'radio', class: `tile${r.id === pick.preset ? ' on' : ''}`, 'data-rhythm': r.id,
    'aria-checked': r.id === pick.preset ? 'true' : 'false',
    onclick: () => { remember(fitPick({ ...pick, preset: r.id })); ctx.render(); },
  }, el('strong', { text: r.name }), el('span', { class: 'hint', text: `${r.work} min work · ${r.brk} min break` }), pattern(r),
  el('span', { class: 'hint', text: r.line }))));
}

function stepper(pick, ctx) {
  const most = maxBlocks(rhythmOf(pick.preset));
  const set = (n) => { remember({ ...pick, blocks: n }); ctx.render(); };
  return el('div', { class: 'stepper', id: 'blocks' },
    el('button', { type: 'button', class: 'btn', 'aria-label': 'One block fewer', disabled: pick.blocks <= 1, onclick: () => set(pick.blocks - 1) }, '−'),
    el('output', { class: 'stepper-value', text: pick.blocks }),
    el('button', { type: 'button', class: 'btn', 'aria-label': 'One block more', disabled: pick.blocks >= most,
      title: pick.blocks >= most ? 'Twelve hours is the longest a session runs' : false, onclick: () => set(pick.blocks + 1) }, '+'),
    el('span', { class: 'dots', 'aria-hidden': 'true', 'data-most': most },
      Array.from({ length: most }, (_, i) => el('span', { class: `dot${i < pick.blocks ? ' on' : ''}` }))));
}

function chips(state, ctx) {
  const held = heldGroups(state);
  const named = new Map(((state.dash && state.dash.groups) || []).map((g) => [g.id, g]));
  const toggle = (id) => {
    if (held.includes(id) && held.length === 1) {
      ctx.toast('warn', 'Leave at least one', 'A session with nothing to block is just a clock.');
      return;
    }
    const d = ctx.saver.draft();
    d.focus = { ...(d.focus || {}), groups: held.includes(id) ? held.filter((g) => g !== id) : [...held, id] };
    ctx.saver.markDirty();
  };
  return el('div', { class: 'chips' }, FOCUS_GROUPS.map((id) => {
    const g = named.get(id) || {};
    return el('button', { type: 'button', class: `chip${held.includes(id) ? ' on' : ''}`, 'data-group': id,
      'aria-pressed': held.includes(id) ? 'true' : 'false', title: g.description || false, onclick: () => toggle(id) },
    el('strong', { text: g.name || id }), g.description && el('span', { class: 'hint', text: g.description }));
  }));
}

function sessionLine(r, blocks) {
  const shape = blocks === 1 ? `One block of ${r.work} minutes`
    : `${blocks} blocks of ${r.work} minutes, ${r.brk}-minute breaks between`;
  return `${shape} · ${minutesText(blocks * r.work)} of focus`;
}

async function startFocus(state, ctx) {
  if (start.busy) return;
  start.busy = true;
  start.slow = false;
  ctx.render();
  const slow = setTimeout(() => { start.slow = true; ctx.render(); }, 1500);
  // Quietly when it can; with Windows' permission when the settings need it.
  const unsaved = () => state.draft && state.dash && JSON.stringify(state.draft) !== JSON.stringify(state.dash.settings);
  if (unsaved()) await ctx.saver.save(true);
  if (unsaved()) await ctx.saver.save(false);
  const pick = currentPick();
  const r = await api.startFocus(ctx.call, pick.preset, pick.blocks);
  clearTimeout(slow);
  start.busy = false;
  start.slow = false;
  if (r.ok && r.value && r.value.ok) {
    await ctx.reload();
    return;
  }
  ctx.toast('bad', 'The session did not start', (r.ok ? r.value && r.value.error : r.error) || 'Try again.');
  ctx.render();
}

export function startScreen(state, ctx) {
  const pick = currentPick();
  const r = rhythmOf(pick.preset);
  const minutes = focusMinutes(r, pick.blocks);
  return el('div', { class: 'stack focus-start', id: 'focus-start' },
    card({ title: 'Rhythm' }, rhythmTiles(pick, ctx)),
    card({ title: 'Blocks' }, stepper(pick, ctx),
      el('p', { class: 'hint', text: `A ${r.longBreak}-minute break comes after every fourth block.` })),
    card({ title: 'Held during work' }, chips(state, ctx),
      el('p', { class: 'hint', text: 'Anything you block all the time stays blocked, breaks or not.' })),
    card({ title: `Done at about ${clock(Date.now() + minutes * 60000)}`, id: 'focus-ready' },
      el('p', { class: 'session-line', text: sessionLine(r, pick.blocks) }),
      el('p', { class: 'hint' }, 'Also in the tray, or from a script: ', el('code', { text: `brisel-svc -focus-start ${r.id}` }), ' ',
        btn('Commands', { size: 'small', click: () => showCommands(state, ctx) })),
      el('div', { class: 'btnrow' }, btn(start.busy ? 'Starting…' : 'Start focus', {
        variant: 'primary', icon: 'play', busy: start.busy, click: () => startFocus(state, ctx) })),
      start.slow && el('p', { class: 'hint slow', text: SLOW_HINT })));
}
