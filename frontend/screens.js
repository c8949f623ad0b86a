// Which function draws each screen. A screen draws from the page's state and
// reaches the program only through the context it is given:
//   call(method, ...args) -> {ok, value} or {ok:false, error}
//   saver, render(), toast(kind, text), go(screen, tab), pause(minutes),
//   resume(), reload(), bridge (events and window operations).
// A screen missing here shows the "on its way" placeholder.
import { dashboardView } from './dashboard.js';
import { websitesView } from './websites.js';
import { activityView } from './activity.js';

export const SCREENS = Object.freeze({
  dashboard: dashboardView,
  websites: websitesView,
  activity: activityView,
});
