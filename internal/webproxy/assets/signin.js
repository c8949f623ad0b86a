(function () {
  'use strict';
__KEEP__
  // The sign-in warning: a page that asks for a password while presenting
  // itself as a brand whose address this is not.
  var brands = __BRANDS__;
  var OUTSIDE = 'a,button,[role=button],footer,[role=contentinfo]';

  function words(t) {
    var s = ' ' + String(t || '').toLowerCase().replace(/[^a-z0-9.]+/g, ' ') + ' ';
    var before;
    do {
      before = s;
      s = s.replace(/\.(?= |$)/g, ' ').replace(/(^| )\./g, '$1 ');
    } while (s !== before);
    s = ' ' + s.replace(/ +/g, ' ').trim() + ' ';
    var mentions = [/ (?:with|using|via|by) [a-z0-9.]+ /g, / (?:apple|google|amazon|samsung|shop) pay /g,
      / google play /g, / app store /g, / microsoft store /g];
    for (var round = 0; round < 2; round++) {
      for (var i = 0; i < mentions.length; i++) s = s.replace(mentions[i], ' ');
    }
    return s;
  }

  function visible(el) {
    var r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    if (el.checkVisibility) {
      if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true })) {
        return false;
      }
    } else if (!el.getClientRects().length) {
      return false;
    }
    var inView = r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
    return inView || document.activeElement === el;
  }

  function passwordField() {
    var inputs = document.querySelectorAll('input');
    for (var i = 0; i < inputs.length; i++) {
      if (inputs[i].type === 'password' && visible(inputs[i])) return inputs[i];
    }
    return null;
  }

  function regionOf(field) {
    var region = field.form || field;
    for (var p = region.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      if ((p.innerText || '').length > 1500) break;
      region = p;
    }
    return region;
  }

  function fileName(src) {
    var path = String(src || '').split(/[?#]/)[0];
    return path.slice(path.lastIndexOf('/') + 1);
  }

  function selfDescription(field, region) {
    var parts = [];
    var meta = document.querySelector('meta[property="og:site_name"]');
    if (meta) parts.push(meta.getAttribute('content'));
    meta = document.querySelector('meta[name="application-name"]');
    if (meta) parts.push(meta.getAttribute('content'));
    var body = document.body;
    if (body && (region === body || region.contains(body))) parts.push(document.title);
    var scope = region === body ? document : region;
    var found = scope.querySelectorAll('h1,h2,h3,legend,[role=heading],img,svg,[aria-label]');
    for (var i = 0, n = 0; i < found.length && n < 200; i++) {
      var e = found[i];
      if (e.parentElement && e.parentElement.closest(OUTSIDE)) continue;
      if (e.matches(OUTSIDE)) continue;
      n++;
      var tag = e.tagName.toLowerCase();
      if (tag === 'img') {
        parts.push(e.getAttribute('alt'), e.getAttribute('title'), fileName(e.getAttribute('src')));
      } else if (tag === 'svg') {
        var title = e.querySelector('title');
        parts.push(e.getAttribute('aria-label'), title ? title.textContent : '');
      } else if (/^(h1|h2|h3|legend)$/.test(tag) || e.getAttribute('role') === 'heading') {
        parts.push(e.textContent);
      } else {
        parts.push(e.getAttribute('aria-label'));
      }
    }
    var box = field.form || (field.parentElement && field.parentElement.parentElement &&
      field.parentElement.parentElement.parentElement) || field;
    var walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    var text = '';
    for (var node = walker.nextNode(); node && text.length < 3000; node = walker.nextNode()) {
      var parent = node.parentElement;
      if (!parent || parent.closest(OUTSIDE + ',script,style,select')) continue;
      text += ' ' + node.nodeValue;
    }
    parts.push(text);
    return words(parts.filter(Boolean).join(' '));
  }

  function claimed(said) {
    for (var i = 0; i < brands.length; i++) {
      var keys = brands[i].k || [];
      for (var j = 0; j < keys.length; j++) {
        var k = words(keys[j]).trim();
        if (k && said.indexOf(' ' + k + ' ') !== -1) return brands[i];
      }
    }
    return null;
  }

  function listOf(domains) {
    if (domains.length < 2) return domains.join('');
    return domains.slice(0, -1).join(', ') + ' or ' + domains[domains.length - 1];
  }

  var done = false;
  var timer = 0;
  function check() {
    timer = 0;
    if (done || document.readyState === 'loading') return;
    try {
      var field = passwordField();
      if (!field) return;
      var brand = claimed(selfDescription(field, regionOf(field)));
      if (!brand) return;
      done = true;
      field.blur();
      var name = brand.n, domains = brand.d || [], host = location.hostname;
      warn({
        title: 'This may not be ' + name,
        paras: ['This page asks for a password and presents itself as ' + name + ', but it is on ' + host +
          ', which is not ' + name + '\u2019s address. A fake sign-in page can look exactly like the real one; ' +
          'the address is the one thing it cannot copy.', name + ' signs you in on ' + listOf(domains) + '.'],
        primary: 'Go to ' + domains[0],
        onPrimary: function () { location.replace('https://' + domains[0] + '/'); },
        secondary: 'I trust this site',
        width: '30em',
        shade: 0.72
      });
    } catch (e) { /* a failed check waits for the next trigger */ }
  }
  function later() {
    if (done || timer) return;
    timer = after(250, check);
  }
  later();
  document.addEventListener('DOMContentLoaded', later);
  document.addEventListener('focusin', later, true);
  new P.MO(later).observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['type']
  });
})();
