(function () {
  'use strict';
__KEEP__
  // The scam warning: a page dressed as a warning about this computer that
  // wants a phone call. Tricks such pages play (full screen, locked keys,
  // dialog floods, sound, leave-page prompts) add weight to the check.
  var CALL = ['call', 'contact', 'support', 'helpline', 'phone', 'dial', 'toll', 'technician', 'help desk', 'helpdesk'];
  var STRONG = ['your computer has been blocked', 'your pc has been blocked', 'access to this pc has been blocked',
    'this pc has been blocked', 'windows has been blocked', 'your browser has been locked',
    'your computer has been locked', 'has been locked for security reasons', 'your computer is infected',
    'your pc is infected', 'your system is infected', 'your computer has been infected', 'your pc ran into a problem',
    'do not restart your computer', 'do not shut down your computer', 'do not close this window',
    'do not close this page', 'do not ignore this', 'call microsoft', 'contact microsoft', 'microsoft support',
    'windows support', 'windows defender', 'call apple', 'contact apple', 'apple support', 'pornographic spyware',
    'trojan spyware', 'virus detected', 'viruses detected', 'your files will be deleted', 'your data is at risk',
    'personal data is at risk', 'error code', 'error # '];
  var WEAK = ['virus', 'infected', 'trojan', 'spyware', 'malware', 'hacker', 'hacked', 'blocked', 'locked', 'warning',
    'alert', 'threat', 'firewall', 'immediately', 'urgent', 'suspicious', 'unauthorized', 'technical support',
    'tech support', 'toll free', 'toll-free', 'helpline', 'technician', 'security'];
  var PHONE = /\+?\(?\d[\d ().\-]{7,20}\d/g;

  var boost = 0, flagged = false, trusted = false, overlay = null, silencer = 0;
  var weighed = {};
  var dialogs = [];
  var unloads = [];
  var media = new Set();
  var listen = EventTarget.prototype.addEventListener;
  var unlisten = EventTarget.prototype.removeEventListener;
  var play = window.HTMLMediaElement && HTMLMediaElement.prototype.play;
  var pause = window.HTMLMediaElement && HTMLMediaElement.prototype.pause;

  function has(text, list, from, to) {
    var part = text.slice(Math.max(0, from), Math.max(0, to));
    for (var i = 0; i < list.length; i++) if (part.indexOf(list[i]) !== -1) return true;
    return false;
  }

  function count(text, list, whole) {
    var n = 0;
    for (var i = 0; i < list.length; i++) {
      if (whole) {
        var re = new RegExp('(^|[^a-z0-9])' + list[i].replace(/[.*+?^${}()|[\]\\#-]/g, '\\$&') + '(?![a-z0-9])');
        if (re.test(text)) n++;
      } else if (text.indexOf(list[i]) !== -1) {
        n++;
      }
    }
    return n;
  }

  function score(raw) {
    var text = ' ' + String(raw).toLowerCase().replace(/\s+/g, ' ').trim() + ' ';
    var candidate = false, m;
    PHONE.lastIndex = 0;
    while (!candidate && (m = PHONE.exec(text)) !== null) {
      var digits = m[0].replace(/\D/g, '').length;
      if (digits < 9 || digits > 13) continue;
      var at = m.index, end = m.index + m[0].length;
      candidate = has(text, CALL, at - 150, end + 50) && has(text, STRONG, at - 500, end + 300);
    }
    if (!candidate) return false;
    var strong = count(text, STRONG, false), weak = count(text, WEAK, true);
    var points = 3 * strong + Math.min(weak, 4) + boost;
    return (strong >= 2 && points >= 8) || (strong >= 1 && boost >= 3 && points >= 7);
  }

  function isScam() {
    var body = document.body;
    if (!body) return false;
    if (!score(document.title + ' ' + String(body.textContent || '').slice(0, 200000))) return false;
    return score(document.title + ' ' + String(body.innerText || '').slice(0, 100000));
  }

  function silence() {
    media.forEach(function (e) { try { apply(pause, e, []); e.muted = true; } catch (x) {} });
    var all = document.querySelectorAll('audio,video');
    for (var i = 0; i < all.length; i++) { try { apply(pause, all[i], []); all[i].muted = true; } catch (x) {} }
  }

  function stop() {
    flagged = true;
    try { if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(function () {}); } catch (e) {}
    try { if (document.exitPointerLock) document.exitPointerLock(); } catch (e) {}
    try { if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock(); } catch (e) {}
    silence();
    window.onbeforeunload = null;
    for (var i = 0; i < unloads.length; i++) { try { apply(unlisten, window, unloads[i]); } catch (e) {} }
    silencer = every(1000, silence);
    overlay = warn({
      title: 'This page is a scam',
      paras: ['It is made to look like a warning about this computer, so that you phone the number on it. ' +
        'A web page cannot see what is on your computer, and nothing is wrong with it because of this page.',
        'Do not call the number. Microsoft, Apple and real antivirus programs never put a phone number in a ' +
        'warning. If somebody on the phone asks to connect to this computer, hang up.'],
      primary: 'Close this page',
      onPrimary: function () { location.replace('about:blank'); },
      secondary: 'Show the page anyway',
      onSecondary: function () {
        stopEvery(silencer);
        flagged = false;
        trusted = true;
      },
      width: '32em',
      shade: 0.86
    });
  }

  function check() {
    if (flagged || trusted) return;
    try { if (isScam()) stop(); } catch (e) {}
  }

  // Weighs a trick once per page view and checks at once; whether the page
  // is now stopped.
  function trick(name, weight) {
    if (!weighed[name]) { weighed[name] = true; boost += weight; }
    if (!flagged && !trusted) check();
    return flagged;
  }

  function refused() {
    return Promise.reject(new DOMException('Stopped by Brisel', 'NotAllowedError'));
  }

  function wrap(obj, name, make) {
    if (!obj || typeof obj[name] !== 'function') return;
    var orig = obj[name];
    try {
      Object.defineProperty(obj, name, { value: make(orig), writable: true, configurable: true, enumerable: false });
    } catch (e) {}
  }

  function fullscreenWeight(el) {
    if (!el || !el.tagName) return 2;
    if (/^(VIDEO|AUDIO|CANVAS)$/.test(el.tagName)) return 0;
    return el.querySelector && el.querySelector('video,canvas,iframe,frame') ? 0 : 2;
  }

  var E = window.Element && Element.prototype;
  wrap(E, 'requestFullscreen', function (orig) {
    return function requestFullscreen() {
      if (trick('fullscreen', fullscreenWeight(this))) return refused();
      return apply(orig, this, arguments);
    };
  });
  ['webkitRequestFullscreen', 'webkitRequestFullScreen'].forEach(function (name) {
    wrap(E, name, function (orig) {
      return function () {
        if (trick('fullscreen', fullscreenWeight(this))) return undefined;
        return apply(orig, this, arguments);
      };
    });
  });
  wrap(E, 'requestPointerLock', function (orig) {
    return function requestPointerLock() {
      if (trick('pointer', 2)) return undefined;
      return apply(orig, this, arguments);
    };
  });
  wrap(window.Keyboard && Keyboard.prototype, 'lock', function (orig) {
    return function lock() {
      if (trick('keyboard', 3)) return refused();
      return apply(orig, this, arguments);
    };
  });
  ['alert', 'confirm', 'prompt'].forEach(function (name) {
    wrap(window, name, function (orig) {
      return function () {
        var now = Date.now();
        dialogs.push(now);
        while (dialogs.length && now - dialogs[0] > 10000) dialogs.shift();
        var flood = dialogs.length > 3;
        var stopped = trick('dialog', 0);
        if (flood) stopped = trick('dialogs', 3) || stopped;
        if (stopped || flood) return name === 'confirm' ? false : name === 'prompt' ? null : undefined;
        return apply(orig, window, arguments);
      };
    });
  });
  wrap(EventTarget.prototype, 'addEventListener', function (orig) {
    return function addEventListener(type, fn, opts) {
      if (this === window && String(type).toLowerCase() === 'beforeunload') {
        unloads.push(['beforeunload', fn, opts]);
        if (trick('unload', 1)) return undefined;
      }
      return apply(orig, this, arguments);
    };
  });
  wrap(window.HTMLMediaElement && HTMLMediaElement.prototype, 'play', function (orig) {
    return function () {
      media.add(this);
      if (this.muted ? trick('muted', 0) : trick('sound', 1)) return refused();
      return apply(orig, this, arguments);
    };
  });

  var checks = 0, timer = 0;
  function later() {
    if (timer || flagged || trusted || checks >= 20) return;
    timer = after(700, function () {
      timer = 0;
      if (flagged || trusted || checks >= 20) return;
      checks++;
      check();
    });
  }
  later();
  apply(listen, document, ['DOMContentLoaded', later]);
  apply(listen, window, ['load', later]);
  new P.MO(later).observe(document, { childList: true, subtree: true, characterData: true });
})();
