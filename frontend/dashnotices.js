// The dashboard's notices: a new version, the maker's info messages and
// the feedback request for beta versions (the feeds themselves are read
// by feeds.js). What was dismissed is kept in the page's own storage;
// losing it only shows a notice again.
import { feedbackDue, KEYS } from './feedback.js';
import { el } from './dom.js';
import { askPassword, alertBox, btn } from './ui.js';
import { DISMISSED_KEY, installUpdate, updateNotice } from './update.js';
import { afterClosing, dismissedIds, messageAlerts, MESSAGES_KEY } from './messages.js';
import { messages, openMessage } from './feeds.js';
import { updates } from './updatedata.js';
import * as api from './api.js';

export { messages };

function storage() {
  try { return window.localStorage; } catch (e) { return null; }
}
const stored = (k) => { try { return storage().getItem(k); } catch (e) { return null; } };
const store = (k, v) => { try { storage().setItem(k, v); } catch (e) { /* refused: the notice may show again */ } };

export function makerMessages(ctx) {
  const dismissed = dismissedIds(stored(MESSAGES_KEY));
  const list = messages.get();
  return messageAlerts(list, dismissed, {
    open: (id) => openMessage(ctx, id),
    close: (id) => {
      store(MESSAGES_KEY, JSON.stringify(afterClosing(list, dismissed, id)));
      ctx.render();
    },
  });
}

// Opens the maker's download or feedback page in the person's browser.
export async function openPage(ctx, what) {
  const r = await api.openWebPage(ctx.call, what);
  if (!r.ok) ctx.toast('warn', 'Could not open your browser', `The page is at brisel.app/${what}.`);
}

// dash: the engine's record, for which key an install asks.
export function versionNotice(dash, ctx) {
  return updateNotice(updates.get(), {
    install: () => installUpdate(dash && dash.settings, { call: ctx.call, ask: askPassword, toast: ctx.toast }),
    download: () => openPage(ctx, 'download'),
    dismiss: () => {
      const { latest } = updates.get().update;
      store(DISMISSED_KEY, latest);
      updates.update({ updateDismissed: latest });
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
