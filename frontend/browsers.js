// The Browsers screen: its three tabs over the settings draft, and the
// machine's views it reads once on each entry (extension policy, the
// browser lock, the remote-access tools). A failed read replaces only its
// own tab or row; the rest still works.
import { el } from './dom.js';
import { shown } from './websiterules.js';
import { skeletonRows } from './ui.js';
import { lockdownTab } from './lockdown.js';
import { extensionsTab } from './extensionstab.js';
import { browserLockTab } from './browserlocktab.js';
import * as api from './api.js';

// Keeps a read's value under `key`, or clears it and keeps the error's text.
function keep(state, key, r) {
  state[key] = r.ok ? r.value : null;
  state[`${key}Error`] = r.ok ? null : r.error;
}

export const loadExtensions = async (state, ctx) => keep(state, 'exts', await api.extensions(ctx.call));
export const loadBrowserLock = async (state, ctx) => keep(state, 'lock', await api.browserLock(ctx.call));
export const loadRemoteTools = async (state, ctx) => keep(state, 'remoteTools', await api.remoteTools(ctx.call));

export const REFRESH_MS = 5000;

// Reads the three views once per entry into the screen, in parallel.
async function loadOnEntry(state, ctx) {
  const entry = state.entries || 0;
  if (state.browsersFor === entry) return false;
  state.browsersFor = entry;
  state.browsersLoading = true;
  await Promise.all([loadExtensions(state, ctx), loadBrowserLock(state, ctx), loadRemoteTools(state, ctx)]);
  state.browsersLoading = false;
  state.browsersReadAt = Date.now();
  ctx.render();
  return true;
}

// The extensions and lock tabs follow the machine as the frame's refresh
// redraws them: their view is read again once it is older than the
// refresh, so an extension the engine has just applied shows as in force.
// A person typing keeps their box: the new view waits for the next draw.
const REREAD = Object.freeze({ extensions: loadExtensions, lock: loadBrowserLock });

async function reread(state, ctx, tab) {
  if (!Object.hasOwn(REREAD, tab) || state.browsersLoading || Date.now() - (state.browsersReadAt || 0) < REFRESH_MS) return;
  state.browsersReadAt = Date.now();
  await REREAD[tab](state, ctx);
  const a = document.activeElement;
  if (!(a && ['INPUT', 'SELECT', 'TEXTAREA'].includes(a.tagName))) ctx.render();
}

const TAB_DRAW = Object.freeze({ lockdown: lockdownTab, extensions: extensionsTab, lock: browserLockTab });

export function browsersView(state, ctx) {
  const tab = Object.hasOwn(TAB_DRAW, state.tab.browsers) ? state.tab.browsers : 'lockdown';
  loadOnEntry(state, ctx).then((entered) => { if (!entered) reread(state, ctx, tab); });
  const body = state.browsersLoading ? skeletonRows(5) : TAB_DRAW[tab](state, ctx, shown(state) || {});
  return el('div', { class: 'stack', id: 'browsers', 'data-tab': tab }, body);
}
