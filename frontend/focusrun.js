// The running focus timer: a ring around the phase's name and clock, a
// strip of the whole session, what is held, the sounds playing, full view
// and the stop confirmation. The tick moves the clock, ring and strip in
// place each second; the page is rebuilt only when the phase changes.
import { el, styled } from './dom.js';
import { btn } from './ui.js';
import { clock, clockText, joinWords, phaseAfter, plural, RHYTHMS } from './focuslogic.js';
import { nameOf } from './soundmenu.js';
import { player } from './sounds.js';
import { keepTicking, planOf } from './focustick.js';
import * as api from './api.js';

const FULL_KEY = 'brisel.focus.full';
const R = 270;
const C = 2 * Math.PI * R;

export const fullView = {
  wanted() { try { return window.localStorage.getItem(FULL_KEY) !== '0'; } catch (e) { return true; } },
  set(on) { try { window.localStorage.setItem(FULL_KEY, on ? '1' : '0'); } catch (e) { /* kept for this page only */ } },
};

const ms = (t) => Date.parse(t);
const isWork = (p) => p.kind === 'work';
const share = (p, now) => Math.min(1, Math.max(0, (now - ms(p.from)) / (ms(p.to) - ms(p.from))));

function phaseName(p, rounds) {
  if (isWork(p)) return `Block ${p.round} of ${rounds}`;
  return p.kind === 'long_break' ? 'Long break' : 'Break';
}

function nextLine(plan, p) {
  if (!isWork(p)) return `back to work at ${clock(p.to)}`;
  const next = phaseAfter(plan, p);
  if (!next) return `until ${clock(p.to)}, the last block`;
  return `until ${clock(p.to)}, then a ${Math.round((ms(next.to) - ms(next.from)) / 60000)}-minute break`;
}

function ring(p, now) {
  const s = share(p, now);
  const a = s * 2 * Math.PI - Math.PI / 2;
  return el('svg:svg', { viewBox: '0 0 560 560', class: 'ring-art', 'aria-hidden': 'true' },
    el('svg:circle', { class: 'ring-track', cx: 280, cy: 280, r: R }),
    el('svg:circle', { class: 'ring-fill', id: 'ring-fill', cx: 280, cy: 280, r: R, 'stroke-dasharray': C, 'stroke-dashoffset': C * (1 - s), transform: 'rotate(-90 280 280)' }),
    el('svg:circle', { class: 'ring-tip', id: 'ring-tip', cx: 280 + R * Math.cos(a), cy: 280 + R * Math.sin(a), r: 9 }));
}

function strip(plan, p, now) {
  const at = plan.indexOf(p);
  const cells = plan.map((q, i) => styled(el('span', {
    class: `strip-cell ${isWork(q) ? 'work' : 'rest'} ${i < at ? 'done' : i === at ? 'now' : 'todo'}`,
  }, i === at && styled(el('span', { class: 'strip-fill', id: 'strip-fill' }), { width: `${(share(q, now) * 100).toFixed(2)}%` })),
  { flex: String(ms(q.to) - ms(q.from)) }));
  const times = plan.filter(isWork).map((q) => el('span', { text: clock(q.from) }));
  return el('div', { class: 'session-strip' }, el('div', { class: 'strip-bar' }, cells),
    el('div', { class: 'strip-times' }, times, el('span', { text: clock(plan[plan.length - 1].to) })));
}

// Moves the clock face, the ring and the strip's fill for the moment now.
function move(p) {
  const now = Date.now();
  const s = share(p, now);
  const face = document.getElementById('focus-clock');
  if (!face) return;
  face.textContent = clockText(ms(p.to) - now);
  document.getElementById('ring-fill').setAttribute('stroke-dashoffset', C * (1 - s));
  const a = s * 2 * Math.PI - Math.PI / 2;
  const tip = document.getElementById('ring-tip');
  tip.setAttribute('cx', 280 + R * Math.cos(a));
  tip.setAttribute('cy', 280 + R * Math.sin(a));
  document.getElementById('strip-fill').style.width = `${(s * 100).toFixed(2)}%`;
}

function subtitle(dash) {
  const plan = planOf(dash);
  const first = plan.find(isWork);
  const minutes = first ? Math.round((ms(first.to) - ms(first.from)) / 60000) : 0;
  const r = RHYTHMS.find((x) => x.work === minutes);
  return `${r ? `${r.name} · ` : ''}${plural(dash.focus.rounds, 'block', 'blocks')} · done at ${clock(plan[plan.length - 1].to)}`;
}

async function confirmStop(p, ctx) {
  const d = document.getElementById('dialog');
  const body = el('form', { method: 'dialog', class: 'dialog-body', id: 'stop-focus' });
  const stop = async (e) => {
    e.currentTarget.disabled = true;
    const r = await api.stopFocus(ctx.call);
    d.close();
    if (r.ok && r.value && r.value.ok) {
      ctx.toast('ok', 'Focus session stopped');
      await ctx.reload();
    } else {
      ctx.toast('bad', 'The session did not stop', (r.ok ? r.value && r.value.error : r.error) || 'Try again.');
    }
  };
  body.append(el('h2', { text: 'Stop the focus session?' }),
    el('p', { text: isWork(p) ? `What it holds opens again now, ${clockText(ms(p.to) - Date.now())} before the break.` : 'The rest of the session is cancelled.' }),
    el('div', { class: 'btnrow' }, btn('Keep going', { variant: 'primary', click: () => d.close() }),
      el('button', { type: 'button', class: 'btn danger', onclick: stop }, el('span', { text: 'Stop the session' }))));
  d.replaceChildren(body);
  d.showModal();
}

// Esc leaves full view when no dialog is open; listened for once per page.
let escListening = false;
function listenForEsc(ctx) {
  if (escListening) return;
  escListening = true;
  document.addEventListener('keydown', (e) => {
    const d = document.getElementById('dialog');
    if (e.key !== 'Escape' || (d && d.open) || !document.querySelector('.focus-running.full')) return;
    fullView.set(false);
    ctx.render();
  });
}

function soundsButton(ctx) {
  const on = player.playingIds();
  return btn(on.length ? on.map(nameOf).join(' + ') : 'Focus sounds', { icon: 'sound', click: () => ctx.go('sounds') });
}

export const runningHead = (state) => ({ title: fullView.wanted() ? 'Focus' : 'Focus timer', subtitle: subtitle(state.dash) });

export function runningScreen(state, ctx, p) {
  const now = Date.now();
  const plan = planOf(state.dash);
  const full = fullView.wanted();
  const rounds = state.dash.focus.rounds;
  keepTicking(plan, ctx, p, move);
  listenForEsc(ctx);
  const groups = (state.dash.focus.groups || []).map((id) => ((state.dash.groups || []).find((g) => g.id === id) || { name: id }).name);
  const heldLine = groups.length ? `${joinWords(groups)} ${groups.length === 1 ? 'is' : 'are'}${isWork(p) ? ' held until ' : ' open until '}${clock(p.to)}` : '';
  return el('div', { class: `stack focus-running ${isWork(p) ? 'work' : 'rest'}${full ? ' full' : ''}`, id: 'focus-running', 'data-phase': p.kind },
    el('div', { class: 'btnrow focus-actions' },
      btn(full ? 'Leave full view' : 'Full view', { icon: full ? 'shrink' : 'expand', title: full ? 'Show the sidebar again (Esc)' : 'Hide the sidebar while the session runs',
        click: () => { fullView.set(!full); ctx.render(); } }),
      btn('Stop', { icon: 'stop', click: () => confirmStop(p, ctx) })),
    el('div', { class: 'ring' }, ring(p, now), el('div', { class: 'ring-text' },
      el('p', { class: 'phase-name', text: phaseName(p, rounds) }),
      el('p', { class: 'focus-clock', id: 'focus-clock', text: clockText(ms(p.to) - now) }),
      el('p', { class: 'hint', text: nextLine(plan, p) }))),
    strip(plan, p, now),
    heldLine && el('p', { class: 'held-line', text: heldLine }),
    el('div', { class: 'btnrow' }, soundsButton(ctx)));
}
