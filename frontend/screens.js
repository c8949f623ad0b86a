// Which function draws each screen. A screen draws from the page's state and
// reaches the program only through the context it is given:
//   call(method, ...args) -> {ok, value} or {ok:false, error}
//   saver, render(), toast(kind, text), go(screen, tab), pause(minutes),
//   resume(), reload(), bridge (events and window operations).
// A screen missing here shows the "on its way" placeholder. A draw function
// may carry titles(state) -> {title, subtitle} for the title bar.
import { dashboardView } from './dashboard.js';
import { websitesView } from './websites.js';
import { protectionView } from './protection.js';
import { recoveryView } from './recovery.js';
import { setupView } from './setup.js';
import { appsView } from './apps.js';
import { filesView } from './files.js';
import { browsersView } from './browsers.js';
import { networkView } from './network.js';

export const SCREENS = Object.freeze({
  dashboard: dashboardView,
  websites: websitesView,
  protection: protectionView,
  recovery: recoveryView,
  setup: setupView,
  apps: appsView,
  files: filesView,
  browsers: browsersView,
  network: networkView,
});
