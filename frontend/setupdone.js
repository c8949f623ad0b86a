// The summary of a just-finished first-run setup: one sentence for every
// change made, shown above the first screen drawn after it (Enforcement,
// where setup leads) and for as long as that screen stays. Drawing any
// other screen drops it, so it is seen once. The sentences come from the
// program and are set as text.
import { el } from './dom.js';
import { alertBox } from './ui.js';

// The sentences waiting for the next screen drawn, and those shown with the
// screen they are shown on; only this module reads them.
let waiting = null;
let shown = null;

// Setup finished with these changes.
export function announceSetupDone(changes) {
  waiting = changes;
}

// The changes waiting or on the screen, or null.
export const setupSummary = () => waiting || (shown && shown.changes) || null;

// The sentences to show on the screen being drawn now (view), or null.
export function setupDoneNow(view) {
  if (view === 'setup') return null;
  if (waiting && waiting.length) {
    shown = { view, changes: waiting };
    waiting = null;
  }
  if (!shown) return null;
  if (shown.view !== view) {
    shown = null;
    return null;
  }
  return shown.changes;
}

export function setupDoneAlert(view) {
  const changes = setupDoneNow(view);
  if (!changes) return null;
  return alertBox('ok', 'Set up. What changed:', '', { actions: el('ul', { class: 'reasons', id: 'setup-done' }, changes.map((c) => el('li', { text: c }))) });
}
