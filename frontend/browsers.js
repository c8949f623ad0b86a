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
import { machineViews, xpiOpen } from './browserviews.js';
import { redrawOn } from './model.js';
import * as api from './api.js';

// The three readers, by the key each view is kept under.
const READS = Object.freeze({ exts: api.extensions, lock: api.browserLock, remoteTools: api.remoteTools });

// A read's value under its key, or none and the error's text.
const fieldsOf = (key, r) => ({ [key]: r.ok ? r.value : null, [`${key}Error`]: r.ok ? null : r.error });

const REFRESH_MS = 5000;

// The entry into the screen the views were last read for, when, and
// whether that entry's reads are out (the screen shows a stand-in).
let readFor = null;
let readAt = 0;
let reading = false;

// Reads the three views once per entry into the screen, in parallel; the
// screen is drawn again once all three have answered.
async function loadOnEntry(state, ctx) {
  const entry = state.entries || 0;
  if (readFor === entry) return false;
  readFor = entry;
  reading = true;
  const keys = Object.keys(READS);
  const answers = await Promise.all(keys.map((k) => READS[k](ctx.call)));
  readAt = Date.now();
  reading = false;
  machineViews.set(Object.assign({}, ...keys.map((k, i) => fieldsOf(k, answers[i]))));
  return true;
}

// The extensions and lock tabs follow the machine as the frame's refresh
// redraws them: their view is read again once it is older than the
// refresh, so an extension the engine has just applied shows as in force.
// A person typing keeps their box: the new view is kept without a redraw
// and shows at the next draw.
const REREAD = Object.freeze({ extensions: 'exts', lock: 'lock' });

async function reread(ctx, tab) {
  if (!Object.hasOwn(REREAD, tab) || reading || Date.now() - readAt < REFRESH_MS) return;
  readAt = Date.now();
  const key = REREAD[tab];
  const fields = fieldsOf(key, await READS[key](ctx.call));
  const a = document.activeElement;
  if (a && ['INPUT', 'SELECT', 'TEXTAREA'].includes(a.tagName)) Object.assign(machineViews.get(), fields);
  else machineViews.update(fields);
}

const TAB_DRAW = Object.freeze({ lockdown: lockdownTab, extensions: extensionsTab, lock: browserLockTab });

const follow = redrawOn([machineViews, xpiOpen], () => document.getElementById('browsers') !== null);

export function browsersView(state, ctx) {
  const tab = Object.hasOwn(TAB_DRAW, state.tab.browsers) ? state.tab.browsers : 'lockdown';
  follow(ctx.render);
  loadOnEntry(state, ctx).then((entered) => { if (!entered) reread(ctx, tab); });
  const body = reading ? skeletonRows(5) : TAB_DRAW[tab](state, ctx, shown(state) || {});
  return el('div', { class: 'stack', id: 'browsers', 'data-tab': tab }, body);
}
