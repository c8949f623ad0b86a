// Building document elements, and the figures every screen formats.
// Outside text (names queried, list names, program names, messages) only
// ever becomes text: `el`'s `html` key takes nothing but the page's own
// constant markup (`constMarkup`), and anything else makes it throw.

const MARKUP = Symbol('brisel.constMarkup');
const approved = new WeakSet();

// Constant markup of the page's own, written as a tagged template with no
// substitutions (constMarkup`<b>…</b>`), so no value can be spliced in.
export function constMarkup(strings, ...values) {
  if (!Array.isArray(strings) || !Array.isArray(strings.raw) || strings.length !== 1 || values.length)
    throw new TypeError('constant markup is a template with no substitutions');
  const m = Object.freeze({ [MARKUP]: strings[0] });
  approved.add(m);
  return m;
}

function appendChildren(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) appendChildren(node, c);
    else if (c instanceof Node) node.appendChild(c);
    else node.appendChild(document.createTextNode(String(c)));
  }
}

// The listeners `el` gives an element are held on it by event name and
// reached through one listener per name, so an element kept on the page
// (patch.js) takes on the listeners of the one built to replace it.
function listen(node, type, fn) {
  if (!node.__on) node.__on = Object.create(null);
  if (!(type in node.__on)) node.addEventListener(type, (e) => { const f = node.__on[type]; if (f) f(e); });
  node.__on[type] = fn;
}

// Gives the element kept on the page the listeners of the one built anew;
// those it no longer has fall silent.
export function bindListeners(kept, built) {
  const now = built.__on || {};
  for (const type of Object.keys(kept.__on || {})) if (!(type in now)) kept.__on[type] = null;
  for (const [type, fn] of Object.entries(now)) listen(kept, type, fn);
}

// el(tag, attrs, ...children): `class`, `text`, `html` (constant markup
// only), `on…` listeners, `value` as a property, true as an empty
// attribute, false and none left out; children flattened to any depth.
export function el(tag, attrs = {}, ...children) {
  const node = tag.startsWith('svg:')
    ? document.createElementNS('http://www.w3.org/2000/svg', tag.slice(4))
    : document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') node.setAttribute('class', v);
    else if (k === 'text') node.textContent = String(v);
    else if (k === 'html') {
      if (!approved.has(v)) throw new TypeError('html takes only the page\'s constant markup');
      node.innerHTML = v[MARKUP];
    } else if (k.startsWith('on') && typeof v === 'function') listen(node, k.slice(2).toLowerCase(), v);
    else if (k === 'value') node.value = v;
    else if (v === true) node.setAttribute(k, '');
    else node.setAttribute(k, String(v));
  }
  appendChildren(node, children);
  return node;
}

// A count in the user's locale (none counts as 0).
export function num(n) {
  return Number(n || 0).toLocaleString();
}

function fixed(v, digits) {
  return Number(v.toFixed(digits)).toLocaleString(undefined, { maximumFractionDigits: digits });
}

// A headline figure, shortened: 1.48 M, 12.5 K, 9,999.
export function compact(n) {
  const v = Number(n || 0);
  const a = Math.abs(v);
  if (a >= 1e9) return `${fixed(v / 1e9, a >= 1e10 ? 0 : 1)} B`;
  if (a >= 1e6) return `${fixed(v / 1e6, a >= 1e7 ? 0 : 2)} M`;
  if (a >= 1e4) return `${fixed(v / 1e3, a >= 1e5 ? 0 : 1)} K`;
  return v.toLocaleString();
}

// The change since the previous period, never coloured: null when there is
// no finite figure, {dir: 'level'} under 0.05, else up or down with the
// size to one decimal.
export function deltaOf(pct) {
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return null;
  if (Math.abs(pct) < 0.05) return { dir: 'level', text: 'level' };
  return { dir: pct > 0 ? 'up' : 'down', text: `${Math.abs(pct).toFixed(1)}%` };
}

// A failure's text as a sentence: a capital first letter and a full stop.
export function sentence(text) {
  const t = String(text || '').trim();
  if (!t) return t;
  const s = t[0].toUpperCase() + t.slice(1);
  return /[.!?]$/.test(s) ? s : `${s}.`;
}

// Sets style properties through the CSSOM, which the page's content policy
// allows where a style attribute is refused; gives the node back. Keys are
// CSS names ("width", "--w", "background-color") or camelCase ones.
export function styled(node, props) {
  for (const [k, v] of Object.entries(props)) {
    if (k.includes('-')) node.style.setProperty(k, v);
    else node.style[k] = v;
  }
  return node;
}
