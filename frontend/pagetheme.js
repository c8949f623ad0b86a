// The window's theme on the page: "system" follows Windows, "light" and
// "dark" hold the window whatever Windows uses. Kept in the page's state
// and in local storage (read before the first paint); refused storage
// keeps the default.

export const THEMES = Object.freeze(['system', 'light', 'dark']);
const KEY = 'brisel.theme';

export function storedTheme() {
  try { return window.localStorage.getItem(KEY); } catch (e) { return null; }
}

export function storeTheme(word) {
  try { window.localStorage.setItem(KEY, word); } catch (e) { /* refused: the page keeps its copy */ }
}

// Puts the theme on the page: the root's attribute for light and dark,
// none for system.
export function applyTheme(state, word) {
  state.theme = word;
  if (word === 'light' || word === 'dark') document.documentElement.setAttribute('data-theme', word);
  else document.documentElement.removeAttribute('data-theme');
}
