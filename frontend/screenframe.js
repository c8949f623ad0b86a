// Counts shown on a screen's tabs, by screen id. A screen missing here has
// bare tabs.
const settingsShown = (state) => state.draft || state.dash?.settings || {};

// screen -> tab -> count from the page's state.
export const TAB_COUNTS = Object.freeze({
  websites: {
    lists: (state) => (settingsShown(state).filtering?.groups || []).length,
    rules: (state) => ['block', 'allow'].reduce((n, k) => n + (settingsShown(state).filtering?.[k] || []).length, 0),
  },
  browsers: { extensions: (state) => (settingsShown(state).extensions?.rules || []).length },
});

export function tabsWithCounts(screen, list, state) {
  const counts = Object.hasOwn(TAB_COUNTS, screen) ? TAB_COUNTS[screen] : {};
  return list.map((t) => (Object.hasOwn(counts, t.id) ? { ...t, count: counts[t.id](state) } : t));
}
