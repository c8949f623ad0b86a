// Pausing and resuming from the window: one at a time, the consent hint
// after 1.5 s, the password or partner's code asked when the program says
// one is needed. Which pause or resume runs is a small model the dashboard
// follows.
// Thread safety: the page's one thread.
import { sentence } from './dom.js';
import { createModel } from './model.js';
import { askKey, keyOf } from './askkey.js';
import { keyNeeded } from './save.js';
import { toast } from './ui.js';
import { durationWords, pausedUntil } from './pause.js';
import { readHeldAgain, readMark } from './healthreport.js';
import * as api from './api.js';

// The pause or resume under way ({kind, minutes, slow}: slow once it has
// taken 1.5 s), or null.
export const pausing = createModel(null);

// The held report's mark once the last pause or resume was answered.
let answered;

async function whilePausing(op, run) {
  pausing.set({ ...op, slow: false });
  const slow = setTimeout(() => {
    if (pausing.get()) pausing.update({ slow: true });
  }, 1500);
  let answer;
  try { answer = await run(); } catch (e) { answer = { ok: false, error: e.message }; }
  clearTimeout(slow);
  answered = readMark();
  return answer || { ok: false };
}

// The minutes of a pause the tray hands over with its "pause" event (a
// whole number), or 0 for anything else.
export const trayMinutes = (data) => (Number.isInteger(data) && data > 0 ? data : 0);

// Pauses for m minutes (m = 0 resumes), then reloads the dashboard; the
// buttons stay busy until the reloaded record is drawn. A held health
// report is read again after, so the pill, the banner and Enforcement's
// count follow the change (once: not when the reloaded dashboard already
// had it read, see followPauses). askFirst: the tray has already been
// told the pause needs the password or the partner's code, so it is asked
// before anything is tried.
export async function pauseFor(state, bridge, m, hooks, { askFirst = false } = {}) {
  if (pausing.get()) return;
  answered = undefined;
  try {
    await pauseOrResume(state, bridge, m, hooks, askFirst);
  } finally {
    pausing.set(null);
    if (answered !== undefined) readHeldAgain(bridge.call, answered);
  }
}

// Asks for the key of a pause for m minutes: the typed key, or undefined
// when cancelled.
const askPause = (state, bridge, m) => askKey(state, bridge, { title: `Pause Brisel for ${durationWords(m)}`,
  body: 'The settings password is required to weaken protection.', confirm: 'Pause' });

async function pauseOrResume(state, bridge, m, { reload }, askFirst) {
  if (m === 0) {
    const r = await whilePausing({ kind: 'resume' }, () => api.resume(bridge.call, ''));
    if (r.ok) toast('ok', 'Brisel resumed');
    else state.notice = { kind: 'bad', text: r.error || 'Could not resume.' };
    return reload();
  }
  // The key is asked first when the settings name one (or the tray found
  // one needed), so a pause is tried once with what was typed; without one
  // it is tried with none and asked only if the program wants it after all.
  const asked = askFirst || keyNeeded(state.dash && state.dash.settings) !== null;
  let password = '';
  if (asked) {
    const typed = await askPause(state, bridge, m);
    if (typed === undefined) return reload();
    password = typed;
  }
  let r = await whilePausing({ kind: 'pause', minutes: m }, () => api.pause(bridge.call, m, password));
  if (r.needsPassword && !asked) {
    pausing.set(null);
    const typed = await askPause(state, bridge, m);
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

// Reads a held health report again whenever a dashboard the record takes
// shows a pause begun or ended since the one before, whoever made the
// change: the window, the tray, a command, or the pause running out. The
// window's own pause or resume reloads the dashboard, so this read is the
// one that follows it too.
export function followPauses(record, call) {
  let was = null;
  record.subscribe(({ value }) => {
    if (!value) return;
    const now = pausedUntil(value) !== null;
    if (was !== null && now !== was) readHeldAgain(call);
    was = now;
  });
}
