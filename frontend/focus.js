// The focus timer screen and the dashboard's focus card: the start screen
// while no session runs, the running timer while a phase holds the present.
import { el } from './dom.js';
import { btn, card } from './ui.js';
import { clock, focusNow, joinWords } from './focuslogic.js';
import { keepTicking, planOf } from './focustick.js';
import { runningHead, runningScreen } from './focusrun.js';
import { startScreen } from './focusstart.js';

export function focusView(state, ctx) {
  const phase = focusNow(planOf(state.dash), Date.now());
  if (phase) return runningScreen(state, ctx, phase);
  return startScreen(state, ctx);
}

export function focusHead(state) {
  if (focusNow(planOf(state.dash), Date.now())) return runningHead(state);
  return { title: 'Focus timer', subtitle: 'Work in blocks. The sites that pull you away stay held until the break, then come back.' };
}

// The dashboard's card while a session runs; none otherwise.
export function focusCard(state, ctx) {
  const p = focusNow(planOf(state.dash), Date.now());
  if (!p) return null;
  keepTicking(planOf(state.dash), ctx, p, null);
  const left = Math.max(1, Math.ceil((Date.parse(p.to) - Date.now()) / 60000));
  const work = p.kind === 'work';
  const groups = (state.dash.focus.groups || []).map((id) => ((state.dash.groups || []).find((g) => g.id === id) || { name: id }).name);
  const title = work ? `Focus — block ${p.round} of ${state.dash.focus.rounds}` : `Focus — ${p.kind === 'long_break' ? 'long break' : 'break'}`;
  const after = work ? ` ${joinWords(groups)} held until ${clock(p.to)}.` : ` Back to work at ${clock(p.to)}.`;
  return card({ title, id: 'focus-card' }, el('p', { text: `${left} ${left === 1 ? 'minute' : 'minutes'} left.${after}` }),
    btn('Open timer', { icon: 'timer', click: () => ctx.go('focus') }));
}
