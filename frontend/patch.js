// Updating the page in place. A screen still describes itself by building
// elements (dom.js `el`), but what is on the page is not swapped for them:
// each element already there that is still the same kind (tag and first
// class) in the same place (or with the same id or data-key) is kept and brought in line: its
// attributes, its listeners, its text and its children. So the element a
// pointer is pressed on, the field with the keyboard and its caret, and
// the page's scroll all outlive a refresh.
//
// A field's value is the person's once they have changed it: it changes
// only when the program builds a different value than it built before,
// and never while the field has the keyboard. A part that keeps references
// to its own elements (a chart following the pointer) carries
// `data-whole`, and is kept as it is while it would be built the same, or
// else swapped whole.
// Thread safety: the page's one thread.
import { bindListeners } from './dom.js';

const FIELDS = 'input, select, textarea';

const keyOf = (n) => (n.nodeType === 1 ? n.getAttribute('data-key') || n.id || '' : '');
// An element's kind: its first class ("alert" of "alert bad"), so a notice
// put in above a part is not taken for the part and the part kept below it,
// while a change of modifier ("nav-item on") keeps the element.
const kindOf = (n) => (n.getAttribute('class') || '').split(' ')[0];
const isWhole = (n) => n.nodeType === 1 && n.hasAttribute('data-whole');

// Notes, on elements about to enter the page, what they were built as.
function adopt(node) {
  if (node.nodeType !== 1) return;
  const all = [node, ...node.querySelectorAll(`${FIELDS}, [data-whole]`)];
  for (const n of all) {
    if (n.matches(FIELDS)) noteBuilt(n, n);
    if (isWhole(n)) n.__built = n.cloneNode(true);
  }
}

function noteBuilt(live, fresh) {
  live.__value = fresh.value;
  live.__checked = fresh.checked;
}

function alike(old, fresh) {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) return false;
  if (old.nodeType !== 1) return true;
  if (old.namespaceURI !== fresh.namespaceURI || old.getAttribute('type') !== fresh.getAttribute('type')) return false;
  if (kindOf(old) !== kindOf(fresh)) return false;
  return !isWhole(fresh) || (old.__built !== undefined && fresh.isEqualNode(old.__built));
}

function patchAttributes(old, fresh) {
  for (const a of [...old.attributes]) if (!fresh.hasAttribute(a.name)) old.removeAttribute(a.name);
  for (const a of fresh.attributes) {
    if (a.name === 'style') continue;
    if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  }
  // Styles go through the CSSOM: the page's content policy refuses style
  // attributes set as markup.
  if (fresh.hasAttribute('style') && old.style.cssText !== fresh.style.cssText) old.style.cssText = fresh.style.cssText;
}

// The person's value stays unless the program's own changed.
function patchField(old, fresh) {
  const focused = old === old.ownerDocument.activeElement;
  if (fresh.value !== old.__value) {
    if (!focused && old.value !== fresh.value) old.value = fresh.value;
    old.__value = fresh.value;
  }
  if (fresh.checked !== old.__checked) {
    if (old.checked !== fresh.checked) old.checked = fresh.checked;
    old.__checked = fresh.checked;
  }
}

function patchNode(old, fresh) {
  fresh.__live = old;
  if (old.nodeType !== 1) {
    if (old.data !== fresh.data) old.data = fresh.data;
    return;
  }
  if (isWhole(fresh)) return;
  patchAttributes(old, fresh);
  bindListeners(old, fresh);
  patchChildren(old, [...fresh.childNodes]);
  if (old.matches(FIELDS)) patchField(old, fresh);
}

// The children of parent made to match fresh (a list of nodes not in the
// page), keeping every old child that matches one.
export function patchChildren(parent, fresh) {
  const old = [...parent.childNodes];
  const keyed = new Map();
  for (const o of old) if (keyOf(o)) keyed.set(keyOf(o), o);
  const used = new Set();
  let at = 0;
  let ref = parent.firstChild;
  for (const n of fresh) {
    let match = null;
    const key = keyOf(n);
    // A part that keeps its own element gives the one already here.
    if (n.parentNode === parent) match = n;
    else if (key) {
      const o = keyed.get(key);
      if (o && !used.has(o) && alike(o, n)) match = o;
    } else {
      // The next old child of its kind; those passed over (a notice gone
      // from above it) are not kept.
      for (let j = at; j < old.length && !match; j++) {
        if (used.has(old[j]) || keyOf(old[j]) || !alike(old[j], n)) continue;
        match = old[j];
        at = j + 1;
      }
    }
    const node = match || n;
    if (match) {
      used.add(match);
      if (match !== n) patchNode(match, n);
    } else adopt(n);
    if (node === ref) ref = ref.nextSibling;
    else parent.insertBefore(node, ref);
  }
  for (const o of old) if (!used.has(o)) o.remove();
}

// The element on the page that node, built for a drawing, was made into
// (node itself when it went onto the page as it was): for a part's
// handlers, which hold the elements they built.
export const live = (node) => node.__live || node;

// parent's children become what build gave (a node, a list of them, or
// nested lists with null and false left out).
export function patch(parent, built) {
  patchChildren(parent, [built].flat(Infinity).filter((n) => n !== null && n !== undefined && n !== false));
}
