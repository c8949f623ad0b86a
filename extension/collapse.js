// Brisel blocks advertising hosts by name, so an advertisement's picture,
// frame or plug-in fails to load and leaves an empty box on the page. This
// script takes such boxes out of the layout: an element whose resource
// failed to load, and a frame whose host Brisel answered as blocked
// (it loads nothing and stays blank).
(() => {
  "use strict";
  const collapsible = new Set(["IMG", "IFRAME", "EMBED", "OBJECT", "VIDEO"]);

  function collapse(el) {
    if (!el || !el.style) return;
    el.style.setProperty("display", "none", "important");
  }

  // Load failures do not bubble, so they are caught on the way down.
  window.addEventListener(
    "error",
    (event) => {
      const el = event.target;
      if (el && collapsible.has(el.tagName)) collapse(el);
    },
    true
  );

  // A frame from a blocked host fires no error; it loads an empty or
  // inaccessible document. A frame whose document is same-origin and empty
  // after load is collapsed; cross-origin frames are left alone.
  function checkFrame(frame) {
    frame.addEventListener("load", () => {
      try {
        const doc = frame.contentDocument;
        if (doc && doc.body && doc.body.childElementCount === 0 && doc.body.textContent.trim() === "") {
          collapse(frame);
        }
      } catch (_) {
        // Cross-origin: nothing can be read, so nothing is judged.
      }
    });
  }

  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.tagName === "IFRAME" && !node.src) checkFrame(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();
