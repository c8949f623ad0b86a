// Which function draws each screen. A screen draws from the page's state and
// reaches the program only through the context it is given:
//   call(method, ...args) -> {ok, value} or {ok:false, error}
//   saver, render(), toast(kind, text), go(screen, tab), pause(minutes),
//   resume(), reload(), bridge (events and window operations).
// The screens the start may show are here; the others (laterscreens.js)
// arrive in a file of their own after the first drawing, and until then
// screenDraw() answers undefined: the frame draws a placeholder and is
// drawn again when they arrive. A screen missing from both shows the "on
// its way" placeholder.
import { dashboardView } from './dashboard.js';
import { setupHead, setupView } from './setup.js';
import { dashboardSubtitle } from './subtitles.js';
import { createModel } from './model.js';

export const SCREENS = Object.freeze({
  dashboard: dashboardView,
  setup: setupView,
});

// The screens in laterscreens.js, by id.
const LATER = new Set(['websites', 'protection', 'recovery', 'apps', 'files', 'browsers', 'network', 'enforcement',
  'settings', 'focus', 'calm', 'sounds', 'plans', 'usage', 'activity']);

// Whether a screen's code is among the later screens'.
export const isLaterScreen = (view) => LATER.has(view);

const subtitle = (text) => () => ({ subtitle: text });

// A screen's own title, subtitle and title-bar actions, for those that have
// them: (state, ctx) -> {title, subtitle, actions}; the title defaults to the
// screen's name in the navigation.
export const HEADS = Object.freeze({
  dashboard: (state) => ({ subtitle: dashboardSubtitle(state) }),
  usage: subtitle('How long this machine is used, and which sites it reaches'),
  activity: subtitle('The most recent lookups, with repeats of the same result folded together'),
  setup: setupHead,
  websites: subtitle('Which domains this machine may look up'),
  browsers: subtitle('Enterprise policy, written to a registry key a standard user cannot change'),
  network: subtitle('Who this machine may ask, and what it reads before asking'),
});

// The later screens' module once it has arrived, else null; the frame
// follows it, so a screen chosen before its code arrived is drawn when it
// does.
export const laterScreens = createModel(null);

let asking = null;

// Asks for the later screens' code once (again after a failed try);
// answers when it is in.
export function loadLaterScreens() {
  if (!asking) {
    asking = import('./laterscreens.js').then((m) => { laterScreens.set(m); return m; },
      (e) => { asking = null; throw e; });
  }
  return asking;
}

// The function drawing a screen: null for a screen that has none, and
// undefined for one whose code has not arrived yet (it is then asked for).
export function screenDraw(view) {
  if (Object.hasOwn(SCREENS, view)) return SCREENS[view];
  if (!LATER.has(view)) return null;
  const later = laterScreens.get();
  if (later) return later.LATER_SCREENS[view];
  loadLaterScreens().catch(() => {});
  return undefined;
}

// A screen's head (see HEADS), or undefined for none yet.
export function screenHead(view) {
  if (Object.hasOwn(HEADS, view)) return HEADS[view];
  const later = laterScreens.get();
  return later && Object.hasOwn(later.LATER_HEADS, view) ? later.LATER_HEADS[view] : undefined;
}
