(function brisel_noise(S) {
  'use strict';
  // Fingerprint noise: canvas, WebGL and audio read-backs get a stable,
  // per-site pattern of lowest bits; core count and memory are coarsened;
  // full browser versions are cut to the major one. Everything replaced
  // keeps the browser's own name, length and text form.
  S = S >>> 0;
  var GX = S % 8, GY = Math.floor(S / 8) % 8, GA = Math.floor(S / 64) % 16;
  var apply = Reflect.apply;
  var KEY = typeof Symbol === 'function' ? Symbol.for('brisel.noise') : '__brisel_noise';
  var natives = new WeakMap(); // replacement -> the browser's own function
  var SELF = '(' + brisel_noise + ')(' + S + ');';

  function hash(i) {
    var x = (S ^ Math.imul(i >>> 0, 0x9E3779B1)) >>> 0;
    x ^= x >>> 16;
    x = Math.imul(x, 0x85EBCA6B) >>> 0;
    x ^= x >>> 13;
    x = Math.imul(x, 0xC2B2AE35) >>> 0;
    x ^= x >>> 16;
    return x >>> 0;
  }
  function mod(a, m) { return ((a % m) + m) % m; }

  function pixelNoise(data, w, h, ox, oy) {
    if (!(w > 0 && h > 0) || !data || data.length < w * h * 4) return;
    ox = ox | 0; oy = oy | 0;
    for (var y = mod(GY - oy, 8); y < h; y += 8) {
      for (var x = mod(GX - ox, 8); x < w; x += 8) {
        var p = (y * w + x) * 4;
        if (data[p + 3] === 0) continue;
        var r = hash((((ox + x) & 65535) | ((oy + y) << 16)) >>> 0);
        if (r & 1) continue;
        var c = p + ((r >>> 1) % 3);
        data[c] = (data[c] & 0xFE) | ((r >>> 3) & 1);
      }
    }
  }

  function audioNoise(arr, off) {
    if (!arr || !arr.buffer) return;
    var bits = new Uint32Array(arr.buffer, arr.byteOffset, arr.length);
    for (var i = mod(GA - off, 16); i < bits.length; i += 16) {
      var r = hash(((off + i) ^ 0x5bd1e995) >>> 0);
      if (r & 1) continue;
      bits[i] = ((bits[i] & 0xFFFFFFFE) | ((r >>> 1) & 1)) >>> 0;
    }
  }

  // Replaces obj[name] (a method or a getter) by make(original), keeping
  // the descriptor's other attributes and the original's name and length.
  function replace(obj, name, make, getter) {
    if (!obj) return;
    var d = Object.getOwnPropertyDescriptor(obj, name);
    if (!d) return;
    var orig = getter ? d.get : d.value;
    if (typeof orig !== 'function') return;
    var repl = make(orig);
    try {
      Object.defineProperty(repl, 'name', { value: orig.name, configurable: true });
      Object.defineProperty(repl, 'length', { value: orig.length, configurable: true });
      Object.setPrototypeOf(repl, Object.getPrototypeOf(orig));
    } catch (e) {}
    natives.set(repl, orig);
    if (getter) d.get = repl; else d.value = repl;
    try { Object.defineProperty(obj, name, d); } catch (e) {}
  }

  function install(G) {
    try {
      if (!G || G[KEY]) return;
      Object.defineProperty(G, KEY, { value: true, enumerable: false });
    } catch (e) { return; }
    try { patchToString(G); } catch (e) {}
    try { patchCanvas(G); } catch (e) {}
    try { patchWebGL(G); } catch (e) {}
    try { patchAudio(G); } catch (e) {}
    try { patchNavigator(G); } catch (e) {}
    try { patchFrames(G); } catch (e) {}
    try { patchWorkers(G); } catch (e) {}
  }

  function patchToString(G) {
    replace(G.Function.prototype, 'toString', function (orig) {
      return { toString() { return apply(orig, natives.get(this) || this, []); } }.toString;
    });
  }

  function copyWithNoise(G, canvas, offscreen) {
    var w = canvas.width, h = canvas.height;
    if (!(w > 0 && h > 0) || w * h > 4194304) return null;
    var copy = offscreen ? new G.OffscreenCanvas(w, h) : G.document.createElement('canvas');
    copy.width = w;
    copy.height = h;
    var ctx = copy.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    var proto = offscreen ? G.OffscreenCanvasRenderingContext2D.prototype : G.CanvasRenderingContext2D.prototype;
    var read = natives.get(proto.getImageData) || proto.getImageData;
    var img = apply(read, ctx, [0, 0, w, h]);
    pixelNoise(img.data, w, h, 0, 0);
    ctx.putImageData(img, 0, 0);
    return copy;
  }

  function patchCanvas(G) {
    var exports = [[G.HTMLCanvasElement, 'toDataURL', false], [G.HTMLCanvasElement, 'toBlob', false],
      [G.OffscreenCanvas, 'convertToBlob', true]];
    exports.forEach(function (e) {
      if (!e[0]) return;
      replace(e[0].prototype, e[1], function (orig) {
        return { m() {
          var copy = null;
          try { copy = copyWithNoise(G, this, e[2]); } catch (x) { copy = null; }
          return apply(orig, copy || this, arguments);
        } }.m;
      });
    });
    [G.CanvasRenderingContext2D, G.OffscreenCanvasRenderingContext2D].forEach(function (C) {
      if (!C) return;
      replace(C.prototype, 'getImageData', function (orig) {
        return { getImageData(sx, sy, sw, sh) {
          var img = apply(orig, this, arguments);
          try {
            var x = sw < 0 ? sx + sw : sx, y = sh < 0 ? sy + sh : sy;
            pixelNoise(img.data, img.width, img.height, Math.floor(x), Math.floor(y));
          } catch (e) {}
          return img;
        } }.getImageData;
      });
    });
  }

  function patchWebGL(G) {
    [G.WebGLRenderingContext, G.WebGL2RenderingContext].forEach(function (C) {
      if (!C) return;
      replace(C.prototype, 'readPixels', function (orig) {
        return { readPixels(x, y, w, h, format, type, pixels, offset) {
          var out = apply(orig, this, arguments);
          try {
            if (format === 0x1908 && type === 0x1401 && (pixels instanceof G.Uint8Array ||
                pixels instanceof G.Uint8ClampedArray || pixels instanceof Uint8Array)) {
              pixelNoise(offset ? pixels.subarray(offset) : pixels, w, h, x, y);
            }
          } catch (e) {}
          return out;
        } }.readPixels;
      });
    });
  }

  function patchAudio(G) {
    var done = new WeakMap();
    if (G.AudioBuffer) {
      replace(G.AudioBuffer.prototype, 'getChannelData', function (orig) {
        return { getChannelData(ch) {
          var data = apply(orig, this, arguments);
          try {
            var seen = done.get(this);
            if (!seen) { seen = new Set(); done.set(this, seen); }
            if (!seen.has(ch | 0)) { seen.add(ch | 0); audioNoise(data, 0); }
          } catch (e) {}
          return data;
        } }.getChannelData;
      });
      replace(G.AudioBuffer.prototype, 'copyFromChannel', function (orig) {
        return { copyFromChannel(dest, ch, start) {
          var out = apply(orig, this, arguments);
          try { audioNoise(dest, start | 0); } catch (e) {}
          return out;
        } }.copyFromChannel;
      });
    }
    if (G.AnalyserNode) {
      replace(G.AnalyserNode.prototype, 'getFloatFrequencyData', function (orig) {
        return { getFloatFrequencyData(arr) {
          var out = apply(orig, this, arguments);
          try {
            var bits = new Uint32Array(arr.buffer, arr.byteOffset, arr.length);
            for (var i = GA; i < bits.length; i += 16) {
              var h = hash((i ^ 0x27d4eb2d) >>> 0);
              if (!(h & 1)) bits[i] = ((bits[i] & 0xFFFFFFFE) | ((h >>> 1) & 1)) >>> 0;
            }
          } catch (e) {}
          return out;
        } }.getFloatFrequencyData;
      });
    }
  }

  function coarse(v) {
    if (typeof v !== 'number') return v;
    if (v > 4) return 8;
    if (v > 0) return 4;
    return v;
  }

  function patchNavigator(G) {
    [G.Navigator, G.WorkerNavigator].forEach(function (N) {
      if (!N) return;
      replace(N.prototype, 'hardwareConcurrency', function (orig) {
        return Object.getOwnPropertyDescriptor({ get hardwareConcurrency() {
          return coarse(apply(orig, this, []));
        } }, 'hardwareConcurrency').get;
      }, true);
      replace(N.prototype, 'deviceMemory', function (orig) {
        return Object.getOwnPropertyDescriptor({ get deviceMemory() {
          return coarse(apply(orig, this, []));
        } }, 'deviceMemory').get;
      }, true);
    });
    if (G.NavigatorUAData) {
      replace(G.NavigatorUAData.prototype, 'getHighEntropyValues', function (orig) {
        return { getHighEntropyValues(hints) {
          if (hints === null || typeof hints !== 'object' || typeof hints.length !== 'number') {
            return apply(orig, this, arguments);
          }
          var list;
          try { list = Array.prototype.slice.call(hints).map(String); } catch (e) { return Promise.reject(e); }
          var full = list.indexOf('fullVersionList') !== -1, ua = list.indexOf('uaFullVersion') !== -1;
          var ask = list.filter(function (h) { return h !== 'fullVersionList' && h !== 'uaFullVersion'; });
          var brands = this.brands || [];
          return apply(orig, this, [ask]).then(function (v) {
            var out = Object.assign({}, v);
            if (full) {
              out.fullVersionList = brands.map(function (b) { return { brand: b.brand, version: b.version + '.0.0.0' }; });
            }
            if (ua) {
              var c = brands.filter(function (b) { return b.brand === 'Chromium'; })[0];
              out.uaFullVersion = c ? c.version + '.0.0.0' : '';
            }
            var sorted = {};
            Object.keys(out).sort().forEach(function (k) { sorted[k] = out[k]; });
            return sorted;
          });
        } }.getHighEntropyValues;
      });
    }
  }

  function reach(w) {
    try { if (w) install(w); } catch (e) {}
  }

  function scan(G) {
    try {
      for (var i = 0; i < G.frames.length; i++) reach(G.frames[i]);
    } catch (e) {}
  }

  function patchFrames(G) {
    if (!G.document) return;
    [G.HTMLIFrameElement, G.HTMLFrameElement, G.HTMLObjectElement, G.HTMLEmbedElement].forEach(function (C) {
      if (!C) return;
      replace(C.prototype, 'contentWindow', function (orig) {
        return Object.getOwnPropertyDescriptor({ get contentWindow() {
          var w = apply(orig, this, []);
          reach(w);
          return w;
        } }, 'contentWindow').get;
      }, true);
      replace(C.prototype, 'contentDocument', function (orig) {
        return Object.getOwnPropertyDescriptor({ get contentDocument() {
          var d = apply(orig, this, []);
          try { if (d) reach(d.defaultView); } catch (e) {}
          return d;
        } }, 'contentDocument').get;
      }, true);
    });
    var inserts = [[G.Node, ['appendChild', 'insertBefore', 'replaceChild']],
      [G.Element, ['append', 'prepend', 'after', 'before', 'replaceWith', 'insertAdjacentElement', 'insertAdjacentHTML']],
      [G.Document, ['write', 'writeln']]];
    inserts.forEach(function (pair) {
      if (!pair[0]) return;
      pair[1].forEach(function (name) {
        replace(pair[0].prototype, name, function (orig) {
          return { m() {
            var before = G.frames.length;
            var out = apply(orig, this, arguments);
            if (G.frames.length !== before) scan(G);
            return out;
          } }.m;
        });
      });
    });
    ['innerHTML', 'outerHTML'].forEach(function (name) {
      var d = G.Element && Object.getOwnPropertyDescriptor(G.Element.prototype, name);
      if (!d || !d.set) return;
      var orig = d.set;
      var repl = Object.getOwnPropertyDescriptor({ set x(v) {
        var before = G.frames.length;
        apply(orig, this, [v]);
        if (G.frames.length !== before) scan(G);
      } }, 'x').set;
      try {
        Object.defineProperty(repl, 'name', { value: orig.name, configurable: true });
        natives.set(repl, orig);
        d.set = repl;
        Object.defineProperty(G.Element.prototype, name, d);
      } catch (e) {}
    });
    replace(G, 'open', function (orig) {
      return { open() {
        var w = apply(orig, this, arguments);
        reach(w);
        return w;
      } }.open;
    });
    G.document.addEventListener('load', function (ev) {
      try { if (ev.target && ev.target.contentWindow) reach(ev.target.contentWindow); } catch (e) {}
    }, true);
  }

  var PROLOGUE = /^\uFEFF?(?:\s+|\/\*[\s\S]*?\*\/|\/\/[^\n]*(?:\n|$))*(?:'use strict'|"use strict");?/;
  function prepend(code) {
    var m = PROLOGUE.exec(code.slice(0, 4096));
    var at = m ? m[0].length : code.charCodeAt(0) === 0xFEFF ? 1 : 0;
    return code.slice(0, at) + '\n' + SELF + '\n' + code.slice(at);
  }

  function patchWorkers(G) {
    var Orig = G.Worker;
    if (!Orig || !G.XMLHttpRequest || !G.Blob || !G.URL) return;
    var Replacement = function Worker(url, opts) {
      if (!new.target) return apply(Orig, this, arguments);
      var u = String(url);
      if (u.slice(0, 5) === 'blob:') {
        try {
          var x = new G.XMLHttpRequest();
          x.open('GET', u, false);
          x.send();
          var fresh = G.URL.createObjectURL(new G.Blob([prepend(x.responseText)], { type: 'text/javascript' }));
          G.setTimeout(function () { G.URL.revokeObjectURL(fresh); }, 60000);
          url = fresh;
        } catch (e) { url = u; }
      }
      var args = Array.prototype.slice.call(arguments);
      args[0] = url;
      return Reflect.construct(Orig, args, new.target === Replacement ? Orig : new.target);
    };
    try {
      Object.defineProperty(Replacement, 'name', { value: Orig.name, configurable: true });
      Object.defineProperty(Replacement, 'length', { value: Orig.length, configurable: true });
      Object.setPrototypeOf(Replacement, Object.getPrototypeOf(Orig));
      Replacement.prototype = Orig.prototype;
      Object.defineProperty(Orig.prototype, 'constructor', { value: Replacement, writable: true, configurable: true });
      natives.set(Replacement, Orig);
      Object.defineProperty(G, 'Worker', { value: Replacement, writable: true, configurable: true, enumerable: false });
    } catch (e) {}
  }

  install(typeof globalThis !== 'undefined' ? globalThis : self);
})(__SEED__);
