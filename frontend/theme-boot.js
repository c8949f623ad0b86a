// The first script of the page, run before the style sheets apply, so the
// window never flashes the wrong palette: a stored "light" or "dark" marks
// the root; "system" (or nothing, or storage refused) leaves the page to
// follow Windows through the colour-scheme media query.
(function () {
  try {
    var t = window.localStorage.getItem('brisel.theme');
    var root = document.documentElement;
    if ((t === 'light' || t === 'dark') && !root.hasAttribute('data-theme')) root.setAttribute('data-theme', t);
  } catch (e) { /* storage refused: follow the system */ }
})();
