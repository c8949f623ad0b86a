// The component layer: every screen is assembled from these, so a kind of
// thing looks and behaves the same everywhere. Components only build
// elements; none reads the page's state or calls the program.
import { el, deltaOf } from './dom.js';
import { icon } from './icons.js';

export const KINDS = Object.freeze({ info: 'info', ok: 'check', warn: 'alert', bad: 'alert', urgent: 'alert' });
export const MARKS = Object.freeze({
  enforced: { tone: 'ok', icon: 'check', label: 'in force' },
  gap: { tone: 'bad', icon: 'alert', label: 'not in force' },
  off: { tone: 'none', icon: 'minus', label: 'off' },
  unknown: { tone: 'warn', icon: 'help', label: 'could not be read' },
});

const role = (kind) => (kind === 'bad' ? 'alert' : 'status');

export function card({ title, desc, actions, foot, flush, id } = {}, ...body) {
  return el('section', { class: `card${flush ? ' flush' : ''}`, id },
    (title || actions) && el('header', { class: 'card-head' },
      el('div', {}, title && el('h3', { text: title }), desc && el('p', { class: 'desc', text: desc })),
      actions && el('div', { class: 'card-actions' }, actions)),
    el('div', { class: 'card-body' }, body), foot && el('footer', { class: 'card-foot' }, foot));
}

export function section(heading, hint, ...cards) {
  return el('div', { class: 'section' }, el('h2', { text: heading }), hint && el('p', { class: 'hint', text: hint }), cards);
}

export const cols = (even, ...children) => el('div', { class: `cols${even ? ' even' : ''}` }, children);
export const stack = (...children) => el('div', { class: 'stack' }, children);

export function btn(label, { variant = 'ghost', size, icon: ic, title, disabled, busy, click } = {}) {
  return el('button', {
    type: 'button', class: `btn ${variant}${size ? ` ${size}` : ''}${busy ? ' busy' : ''}`, title,
    disabled: disabled || busy, 'aria-busy': busy ? 'true' : false, onclick: click,
  }, busy ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : ic && icon(ic, 14), el('span', { text: label }));
}

export function badge(text, variant = 'quiet', ic) {
  return el('span', { class: `badge ${variant}` }, ic && icon(ic, 12), el('span', { text }));
}

export const held = () => el('span', { class: 'held' }, icon('held', 12), el('span', { text: 'held' }));

export function mark(state) {
  const m = MARKS[state] || MARKS.unknown;
  return el('span', { class: `mark ${m.tone}` }, icon(m.icon, 14), el('span', { text: m.label }));
}

export function row({ name, why, badges, control, stacked, disabled, click } = {}) {
  return el('div', { class: `row${stacked ? ' stacked' : ''}${disabled ? ' disabled' : ''}`, onclick: click },
    el('div', { class: 'row-text' }, el('div', { class: 'row-name' }, el('span', { text: name }), badges),
      why && el('p', { class: 'row-why', text: why })),
    control && el('div', { class: 'row-control' }, control));
}

export function switchEl(on, { label, disabled, change } = {}) {
  const input = el('input', { type: 'checkbox', role: 'switch', 'aria-label': label, disabled, onchange: change });
  input.checked = !!on;
  return el('label', { class: 'switch' }, input, el('span', { class: 'track', 'aria-hidden': 'true' }));
}

export function alertBox(kind, title, body, { actions, close } = {}) {
  return el('div', { class: `alert ${kind}`, role: role(kind) },
    el('span', { class: 'alert-mark' }, icon(KINDS[kind] || 'info', 16)),
    el('div', { class: 'alert-text' }, el('strong', { text: title }), body && el('p', { text: body }), actions),
    close && btn('Dismiss', { size: 'small', click: close }));
}

export const note = (title, body) => el('aside', { class: 'note' }, icon('info', 16),
  el('div', {}, el('strong', { text: title }), body && el('p', { text: body })));

export function emptyState({ glyph = 'info', title, why, action, inline } = {}) {
  return el('div', { class: `empty-state${inline ? ' inline' : ''}` }, icon(glyph, 20), el('strong', { text: title }),
    why && el('p', { text: why }), action);
}

// Sized through the style object: the page's security policy refuses style attributes.
export function skeleton(w = '100%', h = 14) {
  const s = el('span', { class: 'skeleton' });
  Object.assign(s.style, { width: w, height: `${h}px` });
  return s;
}
export const skeletonStats = () => el('div', { class: 'kpis' }, [1, 2, 3, 4].map(() => el('div', { class: 'kpi' }, skeleton('40%', 12), skeleton('60%', 28))));
export const skeletonRows = (n = 4) => el('div', { class: 'rows' }, Array.from({ length: n }, () => el('div', { class: 'row' }, skeleton('70%', 14))));

export function delta(pct) {
  const d = deltaOf(pct);
  if (!d) return null;
  return el('span', { class: 'delta' }, icon(d.dir === 'level' ? 'minus' : d.dir === 'up' ? 'arrowUp' : 'arrowDown', 12), el('span', { text: d.text }));
}

export function tabs(list, current, choose) {
  return el('div', { class: 'tabs', role: 'tablist' }, list.map((t) => el('button', {
    type: 'button', role: 'tab', class: `tab${t.id === current ? ' on' : ''}`, 'aria-selected': t.id === current ? 'true' : 'false',
    onclick: () => choose(t.id),
  }, icon(t.icon, 14), el('span', { text: t.label }), t.count !== undefined && el('span', { class: 'count', text: t.count }))));
}

// A toast in the window's corner, closing itself after 5.2 s.
export function toast(kind, title, body) {
  const stack = document.getElementById('toasts');
  if (!stack) return;
  let closed = false;
  const node = el('div', { class: `toast ${kind}`, role: role(kind) }, icon(KINDS[kind] || 'info', 16),
    el('div', { class: 'toast-text' }, el('strong', { text: title }), body && el('p', { text: body })),
    btn('Dismiss', { size: 'small', click: () => close() }));
  const close = () => {
    if (closed) return;
    closed = true;
    node.classList.add('leaving');
    setTimeout(() => node.remove(), 200);
  };
  stack.appendChild(node);
  setTimeout(close, 5200);
}

function dialog() {
  return document.getElementById('dialog');
}

// Fills the one modal dialog and answers when it closes; Escape answers as
// Cancel does.
function modal(content, onClose) {
  const d = dialog();
  d.replaceChildren(content);
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      if (d.open) d.close();
      resolve(v);
    };
    d.addEventListener('close', () => answer(onClose()), { once: true });
    d.showModal();
    content.answer = answer;
  });
}

export function confirmAction(title, body, { confirm = 'Remove', danger = true } = {}) {
  if (!dialog()) return Promise.resolve(true);
  const content = el('form', { method: 'dialog', class: 'dialog-body' });
  content.append(el('span', { class: `dialog-mark ${danger ? 'danger' : 'info'}` }, icon(danger ? 'alert' : 'info', 20)),
    el('h2', { text: title }), body && el('p', { text: body }),
    el('div', { class: 'btnrow' }, btn('Cancel', { click: () => content.answer(false) }),
      btn(confirm, { variant: danger ? 'danger' : 'primary', click: () => content.answer(true) })));
  return modal(content, () => false);
}

export function chooseAction(title, body, choices) {
  if (!dialog()) return Promise.resolve(choices.length ? choices[choices.length - 1].value : undefined);
  const content = el('form', { method: 'dialog', class: 'dialog-body' });
  content.append(el('h2', { text: title }), body && el('p', { text: body }),
    el('div', { class: 'btnrow' }, btn('Cancel', { click: () => content.answer(undefined) }),
      choices.map((c) => btn(c.label, { variant: c.primary ? 'primary' : 'ghost', click: () => content.answer(c.value) }))));
  return modal(content, () => undefined);
}

// Asks for the settings password or, in code mode, a partner's code: the
// typed text (possibly empty), or undefined when cancelled.
export function askPassword(title, body, { confirm = 'Continue', label = 'Settings password', code = false } = {}) {
  if (!dialog()) return Promise.resolve('');
  const input = code
    ? el('input', { type: 'text', autocomplete: 'one-time-code', spellcheck: 'false', inputmode: 'text', 'aria-label': label })
    : el('input', { type: 'password', autocomplete: 'current-password', 'aria-label': label });
  const content = el('form', { method: 'dialog', class: 'dialog-body' });
  content.addEventListener('submit', (e) => { e.preventDefault(); content.answer(input.value); });
  content.append(el('span', { class: 'dialog-mark info' }, icon('lock', 20)), el('h2', { text: title }),
    body && el('p', { text: body }), el('label', { class: 'field' }, el('span', { text: label }), input),
    el('div', { class: 'btnrow' }, btn('Cancel', { click: () => content.answer(undefined) }),
      el('button', { type: 'submit', class: 'btn primary' }, el('span', { text: confirm }))));
  const answered = modal(content, () => undefined);
  input.focus();
  return answered;
}
