// The summary of a just-finished first-run setup: one sentence for every
// change made, shown above the first screen drawn after it (Enforcement,
// where setup leads) and for as long as that screen stays. Drawing any
// other screen drops it, so it is seen once. The sentences come from the
// program and are set as text.
import { el } from './dom.js';
import { alertBox } from './ui.js';

// The sentences to show on the screen being drawn now, or null.
export function setupDoneNow(state) {
  if (state.view === 'setup') return null;
  if (state.setupDone && state.setupDone.length) {
    state.setupShown = { view: state.view, changes: state.setupDone };
    state.setupDone = null;
  }
  if (!state.setupShown) return null;
  if (state.setupShown.view !== state.view) {
    state.setupShown = null;
    return null;
  }
  return state.setupShown.changes;
}

export function setupDoneAlert(state) {
  const changes = setupDoneNow(state);
  if (!changes) return null;
  return alertBox('ok', 'Set up. What changed:', '', { actions: el('ul', { class: 'reasons', id: 'setup-done' }, changes.map((c) => el('li', { text: c }))) });
}
