// The dashboard's notices: a new version (read at start and every 30
// minutes), the "updated" toast on the first start after an update, and the
// feedback request for beta versions. What was dismissed is kept in the
// page's own storage; losing it only shows a notice again.
import { feedbackDue, justUpdated, KEYS } from './feedback.js';
import { el } from './dom.js';
import { askPassword, alertBox, btn } from './ui.js';
import { DISMISSED_KEY, installUpdate, updateNotice } from './update.js';
import { afterClosing, dismissedIds, messageAlerts, MESSAGES_KEY } from './messages.js';
import * as api from './api.js';

const READ_EVERY_MS = 30 * 60 * 1000;

function storage() {
  try { return window.localStorage; } catch (e) { return null; }
}
const stored = (k) => { try { return storage().getItem(k); } catch (e) { return null; } };
const store = (k, v) => { try { storage().setItem(k, v); } catch (e) { /* refused: the notice may show again */ } };

// Reads the newest version and the maker's messages once the dashboard
// first shows, then every 30 minutes; a failed read leaves none known.
export function readFeeds(state, ctx) {
  const now = Date.now();
  if (state.updateReadAt && now - state.updateReadAt < READ_EVERY_MS) return;
  const first = !state.updateReadAt;
  state.updateReadAt = now;
  state.updateDismissed = stored(DISMISSED_KEY);
  if (first && state.version) {
    const v = justUpdated(state.version, storage());
    if (v) ctx.toast('ok', `Brisel is updated to ${v}`, 'Your settings and your password were kept.');
  }
  Promise.all([api.getUpdate(ctx.call), api.messages(ctx.call)]).then(([u, m]) => {
    state.update = u.ok ? u.value : null;
    state.messages = m.ok && Array.isArray(m.value) ? m.value : [];
    ctx.render();
  });
}

export function makerMessages(state, ctx) {
  const dismissed = dismissedIds(stored(MESSAGES_KEY));
  return messageAlerts(state.messages, dismissed, {
    open: async (id) => {
      const r = await api.openMessageLink(ctx.call, id);
      if (!r.ok) ctx.toast('warn', 'Could not open your browser', 'The message is on brisel.app.');
    },
    close: (id) => {
      store(MESSAGES_KEY, JSON.stringify(afterClosing(state.messages, dismissed, id)));
      ctx.render();
    },
  });
}

// Opens the maker's download or feedback page in the person's browser.
export async function openPage(ctx, what) {
  const r = await api.openWebPage(ctx.call, what);
  if (!r.ok) ctx.toast('warn', 'Could not open your browser', `The page is at brisel.app/${what}.`);
}

export function versionNotice(state, ctx) {
  return updateNotice(state, {
    install: () => installUpdate(state, { call: ctx.call, ask: askPassword, toast: ctx.toast, redraw: ctx.render }),
    download: () => openPage(ctx, 'download'),
    dismiss: () => {
      store(DISMISSED_KEY, state.update.latest);
      state.updateDismissed = state.update.latest;
      ctx.render();
    },
  });
}

export function feedbackRequest(state, ctx) {
  const s = storage();
  if (!s || !feedbackDue(state.version, s, Date.now())) return null;
  const done = () => {
    store(KEYS.feedback, state.version);
    ctx.render();
  };
  return alertBox('info', 'How is Brisel working for you?',
    'You are testing a beta. Two minutes of feedback tells us what to fix before Brisel launches.', {
      actions: el('div', { class: 'btnrow' },
        btn('Send feedback', { variant: 'primary', click: () => { openPage(ctx, 'feedback'); done(); } }),
        btn('Not now', { click: done })),
    });
}
