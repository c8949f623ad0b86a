// The focus timer screen: the start screen while no session runs, the
// running timer while a phase holds the present. The dashboard's card is
// in focuscard.js.
import { focusNow } from './focuslogic.js';
import { planOf } from './focustick.js';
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
