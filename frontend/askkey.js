// Asking, in a dialog, for what unlocks a loosening that saves no draft
// (a pause, a restart, an update): the partner's code in a plain field with
// the partner's words when a partner is set, else the settings password in
// a masked field. The gate decides; the page only names what it wants.
import { keyNeeded, PASSWORD_KEY } from './save.js';
import { askPassword } from './ui.js';
import * as api from './api.js';
import { plainName } from './partnerwords.js';

// The key the stored settings want, the password's when they name none.
export const keyOf = (state) => keyNeeded(state && state.dash && state.dash.settings) || PASSWORD_KEY;

// A partner's removal already waiting, as a sentence to add to the ask.
async function removalNote(bridge, name) {
  try {
    const st = await api.partnerState(bridge.call);
    return st && st.removingOn
      ? ` Removing ${name} takes effect on ${st.removingOn}; until then ${name}'s code is still needed.` : '';
  } catch { return ''; }
}

// The typed key, or undefined when cancelled. `body` is said for the
// password; a partner's ask says why the partner has to agree instead.
export async function askKey(state, bridge, { title, body, confirm }) {
  const key = keyOf(state);
  let text = body;
  if (key.kind === 'partner') {
    const p = state.dash.settings.protection.partner;
    text = key.why + await removalNote(bridge, plainName(p.name) || 'your partner');
  }
  return askPassword(title, text, { confirm, label: key.label, code: key.code });
}
