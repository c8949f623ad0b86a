// What the page knows of a new version, one small model: the newest
// version read (undefined until the window's first read, null when it
// failed), the version put away with "Not now", an install's progress
// and outcome and whether the next install asks the key, and About's own
// check (running, its failure, whether one answered).
// The sidebar's mark, the dashboard's notice and About follow it.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const updates = createModel({
  update: undefined, updateDismissed: null,
  installingUpdate: false, updateDownload: null, updateOutcome: null, updateNeedsKey: false,
  checkingUpdate: false, updateError: null, updateChecked: false,
});
