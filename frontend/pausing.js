// Pausing and resuming from the window: one at a time, the consent hint
// after 1.5 s, the password or partner's code asked when the program says
// one is needed. Which pause or resume runs is a small model the dashboard
// follows.
// Thread safety: the page's one thread.
import { sentence } from './dom.js';
import { createModel } from './model.js';
import { askKey, keyOf } from './askkey.js';
import { toast } from './ui.js';
import { durationWords } from './pause.js';
import { readHeldAgain } from './healthreport.js';
import * as api from './api.js';

// The pause or resume under way ({kind, minutes, slow}: slow once it has
// taken 1.5 s), or null.
export const pausing = createModel(null);

async function whilePausing(op, run) {
  pausing.set({ ...op, slow: false });
  const slow = setTimeout(() => {
    if (pausing.get()) pausing.update({ slow: true });
  }, 1500);
  let answer;
  try { answer = await run(); } catch (e) { answer = { ok: false, error: e.message }; }
  clearTimeout(slow);
  return answer || { ok: false };
}

// The minutes of a pause the tray hands over with its "pause" event (a
// whole number), or 0 for anything else.
export const trayMinutes = (data) => (Number.isInteger(data) && data > 0 ? data : 0);

// Pauses for m minutes (m = 0 resumes), then reloads the dashboard; the
// buttons stay busy until the reloaded record is drawn. A held health
// report is read again after, so the pill, the banner and Enforcement's
// count follow the change.
export async function pauseFor(state, bridge, m, hooks) {
  if (pausing.get()) return;
  try {
    await pauseOrResume(state, bridge, m, hooks);
  } finally {
    pausing.set(null);
    readHeldAgain(bridge.call);
  }
}

async function pauseOrResume(state, bridge, m, { reload }) {
  if (m === 0) {
    const r = await whilePausing({ kind: 'resume' }, () => api.resume(bridge.call, ''));
    if (r.ok) toast('ok', 'Brisel resumed');
    else state.notice = { kind: 'bad', text: r.error || 'Could not resume.' };
    return reload();
  }
  let password = '';
  let r = await whilePausing({ kind: 'pause', minutes: m }, () => api.pause(bridge.call, m, password));
  if (r.needsPassword) {
    pausing.set(null);
    const typed = await askKey(state, bridge, { title: `Pause Brisel for ${durationWords(m)}`,
      body: 'The settings password is required to weaken protection.', confirm: 'Pause' });
    if (typed === undefined) return reload();
    password = typed;
    r = await whilePausing({ kind: 'pause', minutes: m }, () => api.pause(bridge.call, m, password));
  }
  if (r.needsPassword || r.wrongPassword) {
    const key = keyOf(state);
    const title = password ? key.wrong : key.missing;
    state.notice = { kind: 'bad', text: `${title}.` };
    toast('bad', title, password ? key.wrongMore : 'Nothing was paused.');
  } else if (r.ok && r.delayed && r.delayed.length) {
    toast('warn', 'Pause requested', `An unblock delay is configured, so it takes effect in ${r.delay}.`);
  } else if (r.ok) {
    toast('ok', 'Brisel paused', 'Everything but the malware and scam protection is let through until the pause ends.');
  } else {
    const text = r.error || 'Could not pause.';
    state.notice = { kind: 'bad', text };
    toast('bad', 'Not paused', sentence(text));
  }
  return reload();
}
