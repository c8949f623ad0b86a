// The focus timer's one-second tick and the page's memory of the timer.
// The tick runs just after each whole second while a session is on and
// the timer or the dashboard's focus card shows; it redraws the page only
// when the phase changes, and otherwise moves the clock, ring and strip in
// place so no button is replaced under the pointer. At most one tick is
// pending.
import { focusNow } from './focuslogic.js';

// Page memory, never stored: the tick's timer, the phase it last saw, its
// redraws, the session's plan as last drawn, and whoever moves the running
// timer's clock face.
export const tick = { timer: null, key: '', redraws: 0, plan: [], ctx: null, move: null };

// What shows a running session: the timer, or the dashboard's card.
const timerShows = () => document.getElementById('focus-running') !== null;
const showing = () => timerShows() || document.getElementById('focus-card') !== null;

const keyOf = (p) => (p ? `${p.kind}:${p.round}` : '');
export const planOf = (dash) => (dash && dash.focus && Array.isArray(dash.focus.plan) ? dash.focus.plan : []);

function schedule() {
  clearTimeout(tick.timer);
  tick.timer = setTimeout(step, 1000 - (Date.now() % 1000) + 5);
}

function step() {
  tick.timer = null;
  const { plan, ctx } = tick;
  if (!ctx || !showing()) return;
  const phase = focusNow(plan, Date.now());
  if (!phase) {
    tick.key = '';
    ctx.reload();
    return;
  }
  if (keyOf(phase) !== tick.key) {
    tick.key = keyOf(phase);
    tick.redraws++;
    ctx.render();
  } else if (timerShows() && tick.move) {
    tick.move(phase);
  }
  if (!tick.timer) schedule();
}

// Called by whatever shows a running session as it is drawn, with the
// session's plan.
export function keepTicking(plan, ctx, phase, move) {
  tick.plan = plan;
  tick.ctx = ctx;
  tick.key = keyOf(phase);
  tick.move = move || null;
  if (!tick.timer) schedule();
}
