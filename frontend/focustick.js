// The focus timer's one-second tick and the page's memory of the timer.
// The tick runs just after each whole second while a session is on and
// the timer or the dashboard shows; it redraws the page only when the
// phase changes, and otherwise moves the clock, ring and strip in place so
// no button is replaced under the pointer. At most one tick is pending.
import { focusNow } from './focuslogic.js';

export const TICK_VIEWS = Object.freeze(['focus', 'dashboard']);

// Page memory, never stored: the tick's timer, the phase it last saw, its
// redraws, and whoever moves the running timer's clock face.
export const tick = { timer: null, key: '', redraws: 0, state: null, ctx: null, move: null };

const keyOf = (p) => (p ? `${p.kind}:${p.round}` : '');
export const planOf = (dash) => (dash && dash.focus && Array.isArray(dash.focus.plan) ? dash.focus.plan : []);

function schedule() {
  clearTimeout(tick.timer);
  tick.timer = setTimeout(step, 1000 - (Date.now() % 1000) + 5);
}

function step() {
  tick.timer = null;
  const { state, ctx } = tick;
  if (!state || !TICK_VIEWS.includes(state.view)) return;
  const phase = focusNow(planOf(state.dash), Date.now());
  if (!phase) {
    tick.key = '';
    ctx.reload();
    return;
  }
  if (keyOf(phase) !== tick.key) {
    tick.key = keyOf(phase);
    tick.redraws++;
    ctx.render();
  } else if (state.view === 'focus' && tick.move) {
    tick.move(phase);
  }
  if (!tick.timer) schedule();
}

// Called by whatever shows a running session as it is drawn.
export function keepTicking(state, ctx, phase, move) {
  tick.state = state;
  tick.ctx = ctx;
  tick.key = keyOf(phase);
  tick.move = move || null;
  if (!tick.timer) schedule();
}
