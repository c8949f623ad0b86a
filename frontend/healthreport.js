// The machine's last health report as the page holds it, one small model:
// the report (null until one is read), whether a check runs, the reason the
// last check failed ('' when it did not), and whether a re-check of a report
// taken while the engine was starting is waiting. The Enforcement screen,
// the sidebar's gap count and pill, the dashboard's banner and Recovery
// follow it; a newer report replaces the held one.
// Thread safety: the page's one thread.
import { createModel } from './model.js';
import * as api from './api.js';

export const NO_REPORT = Object.freeze({ report: null, busy: false, error: '', recheck: false });

export const healthReport = createModel(NO_REPORT);

// The held report, or null.
export const heldReport = () => healthReport.get().report;

// How many reads again have set out.
let begun = 0;

// A mark for readHeldAgain, taken once a change is made: a read that set
// out after it already brings what the change did.
export const readMark = () => begun;

// Reads the report again in the background when one is held, as after a
// pause or resume, which change what it finds; its followers redraw when
// the answer comes. call: the bridge's own call, which rejects on a
// failure; a failed read keeps the held report. With a mark, nothing is
// read when a read has set out since it was taken.
export async function readHeldAgain(call, mark) {
  if (!heldReport()) return;
  if (mark !== undefined && begun > mark) return;
  begun += 1;
  try {
    const report = await api.health(call);
    if (report) healthReport.update({ report });
  } catch (e) { /* the held report stays */ }
}
