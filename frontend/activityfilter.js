// Which lookups the Activity screen lists: a verdict (all, blocked,
// resolved or allowed; the dashboard's figure cards set it) and the typed
// text. The screen follows the verdict; typing redraws the table alone, so
// the caret stays. Apart from the screen so the dashboard can set them
// without carrying the screen's code.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const logAction = createModel(undefined);
export const logFilter = createModel('');
