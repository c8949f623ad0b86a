// The machine's last health report as the page holds it, one small model:
// the report (null until one is read), whether a check runs, the reason the
// last check failed ('' when it did not), and whether a re-check of a report
// taken while the engine was starting is waiting. The Enforcement screen,
// the sidebar's gap count and pill, the dashboard's banner and Recovery
// follow it; a newer report replaces the held one.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const NO_REPORT = Object.freeze({ report: null, busy: false, error: '', recheck: false });

export const healthReport = createModel(NO_REPORT);

// The held report, or null.
export const heldReport = () => healthReport.get().report;
