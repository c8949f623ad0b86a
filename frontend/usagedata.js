// What the Usage screen shows, as one small model: the usage of the
// period chosen (null until read or when it could not be), the reason it
// could not be, and the time limits with what is left of them. The screen
// follows it.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const usageData = createModel({ usage: null, error: '', limits: null });
