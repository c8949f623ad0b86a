// The maker's messages: the info ones on the dashboard, each until it is
// closed, its identifier then kept in the page's own storage; the urgent
// ones as banners over every screen but setup, never closed. The page never
// handles a message's address: its button asks the program to open the
// link of the message it names, and only a message whose link is an https
// address has one. Titles, bodies and link texts come from outside: text
// only.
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

// The urgent messages showing.
export const urgentShowing = (messages) => (messages || []).filter((m) => m && m.level === 'urgent');

// The list stored when id is closed: the identifiers still showing and the
// new one, so closed messages the maker has withdrawn drop out.
export const afterClosing = (messages, dismissed, id) => [...infoShowing(messages, dismissed).map((m) => m.id).filter((x) => x !== id), id];

// Whether a message offers its link: only an https address.
export const hasLink = (m) => typeof m.link === 'string' && /^https:\/\/[^\s/]+/.test(m.link);

const linkButton = (m, open) => hasLink(m)
  && el('div', { class: 'btnrow' }, btn(String(m.linkText || 'Read more'), { icon: 'arrowUpRight', click: () => open(m.id) }));

export function messageAlerts(messages, dismissed, { open, close }) {
  return infoShowing(messages, dismissed).map((m) => alertBox('info', String(m.title || ''), String(m.body || ''), {
    actions: linkButton(m, open),
    close: () => close(m.id),
  }));
}

// The banners of the urgent messages, which have no close button.
export function urgentAlerts(messages, open) {
  const list = urgentShowing(messages);
  return list.length > 0 && el('div', { class: 'urgent-banners', id: 'urgent-banners' },
    list.map((m) => alertBox('urgent', String(m.title || ''), String(m.body || ''), { actions: linkButton(m, open) })));
}
