// Which function draws each screen. A screen draws from the page's state and
// reaches the program only through the context it is given:
//   call(method, ...args) -> {ok, value} or {ok:false, error}
//   saver, render(), toast(kind, text), go(screen, tab), pause(minutes),
//   resume(), reload(), bridge (events and window operations).
// A screen missing here shows the "on its way" placeholder.
import { dashboardView } from './dashboard.js';
import { websitesView } from './websites.js';
import { protectionHead, protectionView } from './protection.js';
import { recoveryHead, recoveryView } from './recovery.js';
import { setupHead, setupView } from './setup.js';
import { appsView } from './apps.js';
import { filesView } from './files.js';
import { browsersView } from './browsers.js';
import { networkView } from './network.js';
import { enforcementHead, enforcementView } from './enforcement.js';
import { settingsHead, settingsView } from './settings.js';
import { focusHead, focusView } from './focus.js';
import { calmHead, calmView } from './calm.js';
import { soundsHead, soundsView } from './soundsview.js';
import { plansView } from './plansview.js';
import { usageView } from './usageview.js';
import { activityView } from './activity.js';
import { dashboardSubtitle } from './subtitles.js';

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
  enforcement: enforcementView,
  settings: settingsView,
  focus: focusView,
  calm: calmView,
  sounds: soundsView,
  plans: plansView,
  usage: usageView,
  activity: activityView,
});

const subtitle = (text) => () => ({ subtitle: text });

// A screen's own title, subtitle and title-bar actions, for those that have
// them: (state, ctx) -> {title, subtitle, actions}; the title defaults to the
// screen's name in the navigation.
export const HEADS = Object.freeze({
  dashboard: (state) => ({ subtitle: dashboardSubtitle(state) }),
  usage: subtitle('How long this machine is used, and which sites it reaches'),
  activity: subtitle('The most recent lookups, with repeats of the same result folded together'),
  protection: protectionHead,
  recovery: recoveryHead,
  setup: setupHead,
  websites: subtitle('Which domains this machine may look up'),
  browsers: subtitle('Enterprise policy, written to a registry key a standard user cannot change'),
  network: subtitle('Who this machine may ask, and what it reads before asking'),
  enforcement: enforcementHead,
  settings: settingsHead,
  focus: focusHead,
  calm: calmHead,
  sounds: soundsHead,
});
