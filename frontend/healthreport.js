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

// Reads the report again in the background when one is held, as after a
// pause or resume, which change what it finds; its followers redraw when
// the answer comes. call: the bridge's own call, which rejects on a
// failure; a failed read keeps the held report.
export async function readHeldAgain(call) {
  if (!heldReport()) return;
  try {
    const report = await api.health(call);
    if (report) healthReport.update({ report });
  } catch (e) { /* the held report stays */ }
}
