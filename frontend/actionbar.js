// The action bar at the foot of the window: why a change is held, the
// password or code field when the change needs one, Discard and Save.
import { el } from './dom.js';
import { btn } from './ui.js';

export function createActionBar(onSave, onDiscard) {
  const root = document.getElementById('actionbar');
  const heading = el('strong');
  const line = el('p');
  let input = el('input', { type: 'password' });
  const field = el('span', { class: 'bar-field', hidden: true }, input);
  const save = btn('Save changes', { variant: 'primary', click: () => onSave() });
  const discard = btn('Discard', { click: () => onDiscard() });
  root.replaceChildren(el('div', { class: 'bar-message' }, heading, line), field, el('div', { class: 'btnrow' }, discard, save));
  // Notices stack above the bar, however tall its message makes it, rather
  // than over its field and buttons.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => document.documentElement.style.setProperty('--bar-height', `${root.offsetHeight}px`)).observe(root);
  }
  let canSave = () => true;

  function wire(key) {
    const code = !!(key && key.code);
    // The same kind of field stays, with what was typed and its mark.
    if (input.dataset.kind === (code ? 'code' : 'password')) {
      input.placeholder = key ? key.placeholder : 'Settings password';
      input.setAttribute('aria-label', key ? key.label : 'Settings password');
      return;
    }
    const next = el('input', code
      ? { type: 'text', autocomplete: 'one-time-code', spellcheck: 'false', placeholder: key.placeholder, 'aria-label': key.label }
      : { type: 'password', autocomplete: 'current-password', placeholder: key ? key.placeholder : 'Settings password', 'aria-label': key ? key.label : 'Settings password' });
    next.value = input.value;
    next.dataset.kind = code ? 'code' : 'password';
    next.addEventListener('input', () => { next.removeAttribute('aria-invalid'); save.disabled = !canSave(); });
    next.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !save.disabled) onSave(); });
    input.replaceWith(next);
    input = next;
  }

  return {
    password: () => (field.hidden ? '' : input.value),
    show({ key, message, canSave: ok }) {
      wire(key);
      field.hidden = !key;
      heading.textContent = message.title;
      heading.classList.toggle('error', !!message.error);
      line.textContent = message.body;
      canSave = () => !(key && !input.value);
      save.disabled = !ok;
      root.hidden = false;
    },
    hide() { root.hidden = true; input.value = ''; },
    markWrong() { input.setAttribute('aria-invalid', 'true'); input.value = ''; field.hidden = false; input.focus(); },
    clearMark() { input.removeAttribute('aria-invalid'); input.value = ''; },
  };
}
