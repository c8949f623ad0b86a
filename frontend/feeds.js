// The maker's two feeds as the page knows them: the newest version and the
// messages, read when the page starts and every 30 minutes after, whatever
// screen is open, since the sidebar's mark and the urgent banners stand
// over every screen. The first read also says when this window runs a
// newer version than it last did. The maker's urgent messages are drawn
// here, as the frame's banners; its info messages are the dashboard's.
// Thread safety: the page's one thread.
import { justUpdated } from './feedback.js';
import { DISMISSED_KEY } from './update.js';
import { urgentAlerts } from './messages.js';
import { updates } from './updatedata.js';
import { createModel } from './model.js';
import * as api from './api.js';

// The maker's messages as last read; the frame and the dashboard follow them.
export const messages = createModel([]);

export const READ_EVERY_MS = 30 * 60 * 1000;

function storage() {
  try { return window.localStorage; } catch (e) { return null; }
}
const stored = (k) => { try { return storage().getItem(k); } catch (e) { return null; } };

// Reads both feeds once; a failed read leaves none known.
export async function readFeeds(call) {
  const [u, m] = await Promise.all([api.getUpdate(call), api.messages(call)]);
  updates.update({ update: u.ok ? u.value : null, updateDismissed: stored(DISMISSED_KEY) });
  messages.set(m.ok && Array.isArray(m.value) ? m.value : []);
}

// At the page's start: the "updated" toast when this window last ran an
// older version, a read of both feeds now and one every `every` ms.
// ctx: call (the guarded one) and toast. Answers the first read.
export function startFeeds(version, ctx, every = READ_EVERY_MS) {
  const v = version ? justUpdated(version, storage()) : '';
  if (v) ctx.toast('ok', `Brisel is updated to ${v}`, 'Your settings and your password were kept.');
  setInterval(() => readFeeds(ctx.call), every);
  return readFeeds(ctx.call);
}

// Asks the program to open a showing message's own link; the page never
// handles the address.
export async function openMessage(ctx, id) {
  const r = await api.openMessageLink(ctx.call, id);
  if (!r.ok) ctx.toast('warn', 'Could not open your browser', 'The message is on brisel.app.');
}

// The urgent messages showing, as the banners over a screen.
export const urgentBanners = (ctx) => urgentAlerts(messages.get(), (id) => openMessage(ctx, id));
