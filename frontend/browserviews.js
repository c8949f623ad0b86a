// What the Browsers screen reads of the machine on each entry: the
// browsers' extension policy (exts), the browser lock's view of this
// machine (lock) and the remote-access tools it can stop (remoteTools),
// each with the text of its failed read (extsError, ...). The screen and
// its tabs follow it.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const machineViews = createModel({
  exts: null, extsError: null, lock: null, lockError: null, remoteTools: null, remoteToolsError: null,
});

// Which extensions show a field for their own Firefox .xpi address (by
// extension id) though they have a default. The screen follows it.
export const xpiOpen = createModel({});

// The text typed into the browser lock's catalogue filter. Typing only
// shows and hides the rows already drawn, so nothing follows it.
export const lockFilter = createModel('');
