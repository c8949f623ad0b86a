// The maker's info messages on the dashboard: each until it is closed, its
// identifier then kept in the page's own storage. The page never handles a
// message's address: its button asks the program to open the link of the
// message it names. Titles and bodies come from outside: text only.
import { el } from './dom.js';
import { alertBox, btn } from './ui.js';

export const MESSAGES_KEY = 'brisel.messages.dismissed';

// The closed identifiers as stored; anything unreadable counts as none.
export function dismissedIds(text) {
  try {
    const v = JSON.parse(text || '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  } catch (e) {
    return [];
  }
}

// The info messages still showing (urgent ones are the frame's banners).
export const infoShowing = (messages, dismissed) => (messages || []).filter((m) => m && m.level !== 'urgent' && !dismissed.includes(m.id));

// The list stored when id is closed: the identifiers still showing and the
// new one, so closed messages the maker has withdrawn drop out.
export const afterClosing = (messages, dismissed, id) => [...infoShowing(messages, dismissed).map((m) => m.id).filter((x) => x !== id), id];

export function messageAlerts(messages, dismissed, { open, close }) {
  return infoShowing(messages, dismissed).map((m) => alertBox('info', m.title, m.body || '', {
    actions: m.link && el('div', { class: 'btnrow' }, btn(m.linkText || 'Read more', { icon: 'arrowUpRight', click: () => open(m.id) })),
    close: () => close(m.id),
  }));
}
