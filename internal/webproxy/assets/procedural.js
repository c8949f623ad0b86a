(function () {
  'use strict';
  // Hides what plain style rules cannot reach: elements found by their
  // text, by what they hold or lack, or by climbing to an ancestor.
  var rules = __RULES__;
  var hidden = new WeakSet();
  var matchers = new Map();

  function textMatcher(t) {
    if (matchers.has(t)) return matchers.get(t);
    var m;
    var last = t.lastIndexOf('/');
    if (t.length > 2 && t.charAt(0) === '/' && last > 0) {
      try {
        var re = new RegExp(t.slice(1, last), t.slice(last + 1));
        m = function (s) { re.lastIndex = 0; return re.test(s); };
      } catch (e) {
        m = function () { return false; };
      }
    } else {
      m = function (s) { return s.indexOf(t) !== -1; };
    }
    matchers.set(t, m);
    return m;
  }

  function query(root, css) {
    try { return Array.prototype.slice.call(root.querySelectorAll(css)); } catch (e) { return null; }
  }

  function matchesSub(el, sub) {
    if (sub.c) {
      try { if (!el.matches(sub.c)) return false; } catch (e) { return false; }
    }
    return run([el], sub.o || []).length > 0;
  }

  function step(els, op) {
    var out = [];
    var i;
    switch (op.k) {
      case 'text': {
        var m = textMatcher(op.t || '');
        for (i = 0; i < els.length; i++) if (m(els[i].textContent || '')) out.push(els[i]);
        return out;
      }
      case 'has':
        for (i = 0; i < els.length; i++) {
          var c = op.s.c || '';
          var kids = !c ? query(els[i], '*') : /^\s*[>+~]/.test(c) ? query(els[i], ':scope ' + c) : query(els[i], c);
          if (kids && run(kids, op.s.o || []).length > 0) out.push(els[i]);
        }
        return out;
      case 'not':
        for (i = 0; i < els.length; i++) if (!matchesSub(els[i], op.s)) out.push(els[i]);
        return out;
      case 'up': {
        var seen = new Set();
        for (i = 0; i < els.length; i++) {
          var a = null;
          if (op.u) {
            for (var p = els[i].parentElement; p; p = p.parentElement) {
              try { if (p.matches(op.u)) { a = p; break; } } catch (e) { break; }
            }
          } else {
            a = els[i];
            for (var n = op.n || 0; n > 0 && a; n--) a = a.parentElement;
          }
          if (a && !seen.has(a)) { seen.add(a); out.push(a); }
        }
        return out;
      }
      default:
        return out;
    }
  }

  function run(els, ops) {
    for (var i = 0; i < ops.length && els.length; i++) els = step(els, ops[i]);
    return els;
  }

  function pass() {
    try {
      for (var r = 0; r < rules.length; r++) {
        var start = query(document, rules[r].c || '*');
        if (!start) continue;
        var found = run(start, rules[r].o || []);
        for (var i = 0; i < found.length; i++) {
          if (hidden.has(found[i])) continue;
          hidden.add(found[i]);
          found[i].style.setProperty('display', 'none', 'important');
        }
      }
    } catch (e) { /* a failed pass waits for the next change */ }
  }

  var timer = 0;
  function later() {
    if (timer) return;
    timer = setTimeout(function () { timer = 0; pass(); }, 120);
  }
  pass();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', pass);
  try {
    new MutationObserver(later).observe(document, { childList: true, subtree: true, characterData: true });
  } catch (e) { /* no observer: the first passes stand */ }
})();
