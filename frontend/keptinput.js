// A one-line field whose text, focus and caret survive a redraw. The page
// draws each screen anew on every change (a save answering, the engine's
// state read again), which would otherwise empty a field mid-word and drop
// the keyboard from it. Text is kept by key for the page's life, until the
// screen takes it (take) or the field is emptied.
import { el } from './dom.js';

const texts = new Map();


export function forget(key) {
  texts.delete(key);
}

export function keptInput(key, attrs = {}) {
  const before = document.activeElement;
  const focused = before && before.dataset && before.dataset.keep === key;
  const input = el('input', { type: 'text', ...attrs, 'data-keep': key, value: texts.has(key) ? texts.get(key) : attrs.value });
  input.addEventListener('input', () => texts.set(key, input.value));
  if (focused) {
    const [start, end] = [before.selectionStart, before.selectionEnd];
    // The new field is in the page once the redraw that asked for it ends.
    queueMicrotask(() => {
      if (!input.isConnected) return;
      input.focus();
      if (start !== null) input.setSelectionRange(start, end);
    });
  }
  return input;
}

// What adds a field's text, made to forget the text it took: a refused
// text stays in the field for mending.
export function submitter(key, add) {
  return async (text) => {
    forget(key);
    const ok = await add(text);
    if (!ok && text) {
      texts.set(key, text);
      // A refusal redraws the screen (its notice) while the add runs, which
      // drew the field empty: the text goes back into the field on the page.
      const shown = [...document.querySelectorAll('input[data-keep]')].find((n) => n.dataset.keep === key);
      if (shown && !shown.value) shown.value = text;
    }
    return ok;
  };
}
