  // The warning prelude: shared by the three warnings.
  // The pass address lives only in this closure: it is never written into
  // the page, a global or an attribute, and the script's own text is wiped
  // as it runs, so scripts that run after this one cannot find it.
  var shown = __SHOWN__;
  var apply = Reflect.apply;
  // The pass goes to the page's own origin, whatever a <base> element of
  // the page says relative addresses resolve against.
  if (shown) shown = location.origin === 'null' ? '' : location.origin + shown;
  // The nonce this script ran under, for a style element where a browser
  // has no constructed style sheets.
  var nonce = (function () {
    var me = document.currentScript;
    if (!me) return '';
    var n = me.nonce || '';
    try { me.textContent = ''; } catch (e) {}
    if (me.parentNode) me.parentNode.removeChild(me);
    return n;
  })();
  // The page's later scripts may replace these; ours are taken now.
  var P = {
    create: Document.prototype.createElement,
    attachShadow: Element.prototype.attachShadow,
    append: Node.prototype.appendChild,
    remove: Node.prototype.removeChild,
    getAttr: Element.prototype.getAttribute,
    setAttr: Element.prototype.setAttribute,
    removeAttr: Element.prototype.removeAttribute,
    listen: EventTarget.prototype.addEventListener,
    unlisten: EventTarget.prototype.removeEventListener,
    MO: window.MutationObserver,
    observe: window.MutationObserver && MutationObserver.prototype.observe,
    disconnect: window.MutationObserver && MutationObserver.prototype.disconnect,
    connected: (Object.getOwnPropertyDescriptor(Node.prototype, 'isConnected') || {}).get,
    root: (Object.getOwnPropertyDescriptor(Document.prototype, 'documentElement') || {}).get,
    hasAttr: Element.prototype.hasAttribute,
    setTimeout: window.setTimeout,
    setInterval: window.setInterval,
    clearInterval: window.clearInterval,
    fetch: window.fetch,
    showPopover: window.HTMLElement && HTMLElement.prototype.showPopover,
    hidePopover: window.HTMLElement && HTMLElement.prototype.hidePopover,
    hit: Document.prototype.elementFromPoint,
    innerWidth: (Object.getOwnPropertyDescriptor(window, 'innerWidth') || {}).get,
    innerHeight: (Object.getOwnPropertyDescriptor(window, 'innerHeight') || {}).get,
    Sheet: window.CSSStyleSheet,
    replaceSync: window.CSSStyleSheet && CSSStyleSheet.prototype.replaceSync,
    adopt: window.ShadowRoot && (Object.getOwnPropertyDescriptor(ShadowRoot.prototype, 'adoptedStyleSheets') || {}).set,
    Blob: window.Blob,
    blobURL: window.URL && URL.createObjectURL,
    URL: window.URL,
    location: window.location,
    replace: window.location.replace
  };
  // A page that takes the overlay away or restyles it this often is
  // fighting it: putting it back for ever would lock the tab, so the tab
  // goes to the warning's own page instead, where no page script runs.
  var MAX_FIGHTS = 25;
  // The overlay is styled from inside its closed shadow root, never by style
  // attributes, which a page's own content-security policy may refuse. Its
  // host's rules are important: within the shadow root's own rules they win
  // over anything the page says of the element, its style attribute too.
  var PINNED = ['all:initial', 'position:fixed', 'inset:0', 'width:100vw', 'height:100vh', 'max-width:none',
    'max-height:none', 'margin:0', 'padding:0', 'border:0', 'background:transparent', 'overflow:visible',
    'z-index:2147483647', 'display:block', 'visibility:visible', 'opacity:1', 'pointer-events:auto']
    .map(function (d) { return d + '!important'; }).join(';');

  function make(tag, cls, text) {
    var e = apply(P.create, document, [tag]);
    if (cls) apply(P.setAttr, e, ['class', cls]);
    if (text) e.textContent = text;
    return e;
  }

  // A constructed style sheet, which no page policy governs; else a style
  // element under this script's own nonce.
  function style(root, css) {
    try {
      if (P.Sheet && P.replaceSync && P.adopt) {
        var sheet = new P.Sheet();
        apply(P.replaceSync, sheet, [css]);
        apply(P.adopt, root, [[sheet]]);
        return;
      }
    } catch (e) {}
    var el = make('style', '', css);
    if (nonce) apply(P.setAttr, el, ['nonce', nonce]);
    apply(P.append, root, [el]);
  }

  // Character by character, through nothing the page can replace
  // (String.prototype.replace and the like are the page's to change).
  var entities = { __proto__: null, '&': '&#38;', '<': '&#60;', '>': '&#62;', '"': '&#34;', "'": '&#39;' };
  function escaped(text) {
    var s = '' + text, out = '';
    for (var i = 0; i < s.length; i++) {
      var c = s[i];
      out += entities[c] || c;
    }
    return out;
  }

  // The warning as a document of its own, without buttons or scripts,
  // made in this tab from this page's origin so that no page, no service
  // worker and no later script of the page's can answer or change it.
  function ownPage(o) {
    var html = '<!DOCTYPE html><meta charset="utf-8"><title>' + escaped(o.title) + '</title>' +
      '<style' + (nonce ? ' nonce="' + escaped(nonce) + '"' : '') + '>body{margin:0;min-height:100vh;display:flex;' +
      'align-items:center;justify-content:center;background:#202024;font:15px system-ui,-apple-system,"Segoe UI",' +
      'Roboto,sans-serif}.card{box-sizing:border-box;background:#fff;color:#1c1c1e;border-radius:12px;padding:24px;' +
      'max-width:34em;margin:16px;line-height:1.45}h1{font-size:20px;margin:0 0 12px}p{margin:0 0 12px}' +
      '.foot{font-size:12px;color:#77777f}</style><div class="card" role="alert"><h1>' + escaped(o.title) + '</h1>';
    for (var i = 0; i < o.paras.length; i++) html += '<p>' + escaped(o.paras[i]) + '</p>';
    html += '<p class="foot">Brisel is showing this, not the website. This page kept removing the warning.</p></div>';
    try {
      var url = apply(P.blobURL, P.URL, [new P.Blob([html], { type: 'text/html;charset=utf-8' })]);
      apply(P.replace, P.location, [url]);
    } catch (e) {}
  }

  // The document element, whether a node is in the document, and the
  // watching of changes, through nothing the page can replace.
  function docRoot() { return P.root ? apply(P.root, document, []) : document.documentElement; }
  function connected(n) { return P.connected ? apply(P.connected, n, []) : n.isConnected; }
  function watch(w, target, opts) { apply(P.observe, w, [target, opts]); }
  function unwatch(w) { apply(P.disconnect, w, []); }

  // A timer the page's later scripts cannot take away.
  function after(ms, fn) { return apply(P.setTimeout, window, [fn, ms]); }
  function every(ms, fn) { return apply(P.setInterval, window, [fn, ms]); }
  function stopEvery(id) { apply(P.clearInterval, window, [id]); }

  // fought: called once the page has fought the overlay too often.
  // rewritten: called after the host was put into a document element
  // that replaced the one it was in (the page rewrote its document, which
  // also drops the window's listeners).
  function cover(css, fought, rewritten) {
    var id = '';
    while (id.length < 8) id += Math.floor(Math.random() * 36).toString(36);
    var host = make('brisel-' + id);
    var root = apply(P.attachShadow, host, [{ mode: 'closed' }]);
    style(root, ':host{' + PINNED + '}' + css);
    var watcher = null;
    var looking = null;
    var fights = 0;
    function stop() {
      if (watcher) unwatch(watcher);
      watcher = null;
      if (looking !== null) stopEvery(looking);
      looking = null;
    }
    // Counts one more undoing of what the page did; false once the page
    // has fought the overlay too often, when the watching stops.
    function fight() {
      if (++fights <= MAX_FIGHTS) return true;
      stop();
      if (fought) fought();
      return false;
    }
    function raise() {
      if (!P.showPopover) return;
      try {
        apply(P.setAttr, host, ['popover', 'manual']);
        apply(P.showPopover, host, []);
      } catch (e) {
        apply(P.removeAttr, host, ['popover']);
      }
    }
    // A page may lay its own element over the overlay in the top layer
    // (a modal dialog, a popover), where no change to the overlay or its
    // place tells: what lies at the middle of the window is looked at
    // instead, and the overlay raised above it again.
    function onTop() {
      if (!P.hit) return;
      var w = P.innerWidth ? apply(P.innerWidth, window, []) : 0;
      var h = P.innerHeight ? apply(P.innerHeight, window, []) : 0;
      if (!(w > 0 && h > 0)) return;
      var at = apply(P.hit, document, [w / 2, h / 2]);
      if (!at || at === host || !connected(host)) return;
      if (!fight()) return;
      try { if (P.hidePopover) apply(P.hidePopover, host, []); } catch (e) {}
      raise();
    }
    // The document element watched for the host's removal.
    var watched = null;
    function put() {
      var now = docRoot();
      // A document without an element to hold the overlay (the page
      // emptied it and wrote nothing yet): the warning's own page.
      if (!now) return false;
      apply(P.append, now, [host]);
      raise();
      if (now !== watched) {
        var first = watched === null;
        watched = now;
        if (watcher) watch(watcher, watched, { childList: true });
        if (!first && rewritten) rewritten();
      }
      return true;
    }
    return {
      root: root,
      host: host,
      show: function () {
        if (!put()) {
          if (fought) fought();
          return;
        }
        watcher = new P.MO(function (records) {
          for (var i = 0; i < records.length; i++) {
            var r = records[i];
            if (r.target !== host || r.type !== 'attributes') continue;
            if (r.attributeName === 'style' && apply(P.getAttr, host, ['style']) !== null) {
              if (!fight()) return;
              apply(P.removeAttr, host, ['style']);
            }
            if (r.attributeName === 'hidden' && apply(P.hasAttr, host, ['hidden'])) {
              if (!fight()) return;
              apply(P.removeAttr, host, ['hidden']);
            }
          }
          if (!connected(host) && fight() && !put()) {
            stop();
            if (fought) fought();
          }
        });
        looking = every(250, onTop);
        // The document itself is watched too: a page that replaces its
        // document element, or opens the document and writes it anew,
        // takes the overlay out with the old element.
        watch(watcher, document, { childList: true });
        watch(watcher, watched, { childList: true });
        watch(watcher, host, { attributes: true });
      },
      hide: function () {
        stop();
        if (host.parentNode) apply(P.remove, host.parentNode, [host]);
      }
    };
  }

  // Sends the single-use pass; only ever called from a trusted click on the
  // warning's own button.
  function passed() {
    if (!shown) return;
    var url = shown;
    shown = '';
    try {
      apply(P.fetch, window, [url, { method: 'POST', credentials: 'omit', keepalive: true, cache: 'no-store' }])
        .catch(function () {});
    } catch (e) {}
  }

  // The overlay every warning shares. o: title, paras, primary, onPrimary,
  // secondary, onSecondary, width, shade.
  function warn(o) {
    var c = cover(('.shade{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;' +
      'background:rgba(10,10,12,' + o.shade + ');font:15px system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}' +
      '.card{box-sizing:border-box;background:#fff;color:#1c1c1e;border-radius:12px;padding:24px;' +
      'max-width:' + o.width + ';margin:16px;box-shadow:0 12px 40px rgba(0,0,0,.45);line-height:1.45;text-align:left}' +
      '.title{font-weight:bold;font-size:20px;margin:0 0 12px}p{margin:0 0 12px}' +
      '.row{display:flex;flex-wrap:wrap;gap:10px;margin:18px 0 14px}' +
      'button{font:inherit;padding:9px 16px;border-radius:8px;cursor:pointer}' +
      '.primary{background:#0b63ce;color:#fff;border:1px solid #0b63ce}' +
      '.secondary{background:#fff;color:#1c1c1e;border:1px solid #b8b8c0}' +
      '.foot{font-size:12px;color:#77777f}'), function () { ownPage(o); }, function () { guards(); });
    var shade = make('div', 'shade');
    var card = make('div', 'card');
    apply(P.setAttr, card, ['role', 'alertdialog']);
    apply(P.append, card, [make('div', 'title', o.title)]);
    for (var i = 0; i < o.paras.length; i++) apply(P.append, card, [make('p', '', o.paras[i])]);
    var row = make('div', 'row');
    var primary = make('button', 'primary', o.primary);
    var secondary = make('button', 'secondary', o.secondary);
    apply(P.setAttr, primary, ['data-brisel', 'primary']);
    apply(P.setAttr, secondary, ['data-brisel', 'secondary']);
    apply(P.append, row, [primary]);
    apply(P.append, row, [secondary]);
    apply(P.append, card, [row]);
    apply(P.append, card, [make('div', 'foot', 'Brisel is showing this, not the website.')]);
    apply(P.append, shade, [card]);
    apply(P.append, c.root, [shade]);

    // Typing, pasting and focus outside the overlay do not reach the page.
    var keys = ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'paste'];
    function guard(ev) {
      if (ev.target === c.host) return;
      ev.stopImmediatePropagation();
      ev.preventDefault();
      if (ev.type === 'input' && ev.target && 'value' in ev.target) {
        try { ev.target.value = ''; } catch (e) {}
      }
    }
    function focus(ev) {
      if (ev.target !== c.host) primary.focus();
    }
    function lift() {
      for (var i = 0; i < keys.length; i++) apply(P.unlisten, window, [keys[i], guard, true]);
      apply(P.unlisten, window, ['focusin', focus, true]);
    }
    function guards() {
      for (var k = 0; k < keys.length; k++) apply(P.listen, window, [keys[k], guard, true]);
      apply(P.listen, window, ['focusin', focus, true]);
    }
    guards();
    apply(P.listen, primary, ['click', function (ev) {
      if (!ev.isTrusted) return;
      o.onPrimary();
    }]);
    apply(P.listen, secondary, ['click', function (ev) {
      if (!ev.isTrusted) return;
      passed();
      lift();
      c.hide();
      if (o.onSecondary) o.onSecondary();
    }]);
    c.show();
    primary.focus();
    return { hide: function () { lift(); c.hide(); } };
  }
  // End of the warning prelude.
