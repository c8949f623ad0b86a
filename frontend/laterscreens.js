// The screens a person reaches only by choosing them: their code is asked
// for after the window's first drawing (screens.js), so the start parses
// and runs only the frame, the dashboard and what they use.
// Thread safety: the page's one thread.
import { websitesView } from './websites.js';
import { protectionHead, protectionView } from './protection.js';
import { recoveryHead, recoveryView } from './recovery.js';
import { appsView } from './apps.js';
import { filesView } from './files.js';
import { browsersView } from './browsers.js';
import { networkView } from './network.js';
import { enforcementHead, enforcementView } from './enforcement.js';
import { settingsHead, settingsView } from './settings.js';
import { focusHead, focusView } from './focus.js';
import { activityView } from './activity.js';
import { calmHead, calmView } from './calm.js';
import { soundsHead, soundsView } from './soundsview.js';
import { plansView } from './plansview.js';
import { usageView } from './usageview.js';

export const LATER_SCREENS = Object.freeze({
  websites: websitesView,
  protection: protectionView,
  recovery: recoveryView,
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

export const LATER_HEADS = Object.freeze({
  protection: protectionHead,
  recovery: recoveryHead,
  enforcement: enforcementHead,
  settings: settingsHead,
  focus: focusHead,
  calm: calmHead,
  sounds: soundsHead,
});
