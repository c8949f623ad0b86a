// What a screen adds to the frame around it: the title bar's subtitle and
// counts shown on its tabs, by screen id. A screen missing here has an
// empty subtitle and bare tabs.
export const SUBTITLES = Object.freeze({
  browsers: 'Enterprise policy, written to a registry key a standard user cannot change',
  network: 'Who this machine may ask, and what it reads before asking',
});

const settingsShown = (state) => state.draft || state.dash?.settings || {};

// screen -> tab -> count from the page's state.
export const TAB_COUNTS = Object.freeze({
  browsers: { extensions: (state) => (settingsShown(state).extensions?.rules || []).length },
});

export const subtitleOf = (screen) => (Object.hasOwn(SUBTITLES, screen) ? SUBTITLES[screen] : '');

export function tabsWithCounts(screen, list, state) {
  const counts = Object.hasOwn(TAB_COUNTS, screen) ? TAB_COUNTS[screen] : {};
  return list.map((t) => (Object.hasOwn(counts, t.id) ? { ...t, count: counts[t.id](state) } : t));
}
