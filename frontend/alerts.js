// The standing alerts a saved change leaves on the screens that change
// settings: settings the running engine cannot take until it restarts, and
// a change held back by the unblock delay. Restarting is offered from the
// first; "Later" puts it away. The settings waiting for a restart, and
// whether one runs, are a small model (restartwait.js).
// Thread safety: the page's one thread.
import { el } from './dom.js';
import { restartNeeded } from './restartwait.js';
import { noteWithHint } from './blockscreen.js';
import { BROWSER_CACHE, keyNeeded } from './save.js';
import { askKey } from './askkey.js';
import { aboutWords } from './pause.js';
import { alertBox, btn, toast } from './ui.js';
import * as api from './api.js';

// "Saved, but not yet in force", while settings wait for a restart;
// "Later" puts it away.
export function restartAlert({ restart }) {
  const { keys, busy } = restartNeeded.get();
  if (!keys || !keys.length) return null;
  const later = () => restartNeeded.update({ keys: null });
  return alertBox('bad', 'Saved, but not yet in force',
    `These settings cannot be applied to a running engine: ${keys.join(', ')}.`,
    { actions: el('div', { class: 'btnrow' },
      btn(busy ? 'Restarting…' : 'Restart the engine now', { variant: 'primary', busy, disabled: busy, click: restart }),
      btn('Later', { disabled: busy, click: later })) });
}

// The change waiting under the unblock delay, from the dashboard.
export function pendingAlert(dash) {
  const p = dash && dash.pending;
  if (!p) return null;
  const title = p.due ? 'A change is due and will be applied shortly'
    : `A change is waiting: it applies in ${aboutWords(Date.parse(p.applyAfter) - Date.now())}`;
  return alertBox('warn', title, '', { actions: el('ul', { class: 'reasons' }, (p.reasons || []).map((r) => el('li', { text: r }))) });
}

// The note on screens that change blocking: an open browser answers from
// its own cache for a while, so a change may not show there at once.
export const browserNote = () => noteWithHint('Already-open browsers', BROWSER_CACHE,
  'Quicker: chrome://net-internals/#dns or edge://net-internals/#dns in the browser, then \u201cClear host cache\u201d.');

// Restarts the engine from the restart alert, asking the key when one is set.
export async function restartEngine(state, bridge, { reload }) {
  if (restartNeeded.get().busy) return;
  const key = keyNeeded(state.dash && state.dash.settings);
  let password = '';
  if (key) {
    const typed = await askKey(state, bridge, { title: 'Restart the engine',
      body: 'The settings password is required: a restart briefly lifts uninstall protection to stop the service.',
      confirm: 'Restart' });
    if (typed === undefined) return;
    password = typed;
  }
  toast('info', 'Restarting the engine', 'Windows will ask for permission.');
  restartNeeded.update({ busy: true });
  let done = false;
  try {
    const r = await api.restartEngine(bridge.call, password);
    if (r.needsPassword || r.wrongPassword) state.notice = { kind: 'bad', text: `${key ? key.wrong : 'That password is not correct'}.` };
    else if (r.ok) {
      done = true;
      toast('ok', 'The engine restarted', 'Those settings are now in force.');
    } else state.notice = { kind: 'bad', text: r.error || 'The engine could not be restarted.' };
  } catch (e) {
    state.notice = { kind: 'bad', text: e.message };
  }
  restartNeeded.update(done ? { keys: null, busy: false } : { busy: false });
  await reload();
}
