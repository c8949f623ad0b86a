// The window's theme on the page: "system" follows Windows, "light" and
// "dark" hold the window whatever Windows uses. Kept in a small model (the
// Appearance tab follows it) and in local storage (read before the first
// paint); refused storage keeps the default.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const THEMES = Object.freeze(['system', 'light', 'dark']);

// The theme word the page is drawn in.
export const pageTheme = createModel('system');
const KEY = 'brisel.theme';

export function storedTheme() {
  try { return window.localStorage.getItem(KEY); } catch (e) { return null; }
}

export function storeTheme(word) {
  try { window.localStorage.setItem(KEY, word); } catch (e) { /* refused: the page keeps its copy */ }
}

// Puts the theme on the page: the root's attribute for light and dark,
// none for system.
export function applyTheme(word) {
  if (word === 'light' || word === 'dark') document.documentElement.setAttribute('data-theme', word);
  else document.documentElement.removeAttribute('data-theme');
  pageTheme.set(word);
}
