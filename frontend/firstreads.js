// The page's first module: it makes the one bridge to the program and sends
// the reads the first drawing needs. index.html runs it as soon as it has
// arrived (async: before the style sheets apply and before main.js), and it
// imports only the bridge and the method table, so the launch code is
// traded and these reads travel while the rest of the page's code is still
// arriving and being run, rather than after it.
// Thread safety: the page's one thread.
import { createBridge } from './bridge.js';
import * as api from './api.js';

// The reads below are made in this turn, so they travel with the launch
// code's trade rather than after its answer.
export const bridge = createBridge(globalThis, { rideLaunch: true });
window.brisel = bridge;

// A call that answers {ok, value} or {ok: false, error} and never rejects.
export async function guarded(method, ...args) {
  try { return { ok: true, value: await bridge.call(method, ...args) }; } catch (e) { return { ok: false, error: e.message }; }
}

// The answers the start waits for, each a promise of a guarded answer. The
// dashboard's read is the slowest, so it goes first.
export const firstReads = Object.freeze({
  dashboard: api.dashboard(guarded),
  setup: api.setup(guarded),
  initialView: api.initialView(guarded),
  theme: api.theme(guarded),
  catalog: api.catalog(guarded),
  version: api.version(guarded),
  hasWebFilter: api.hasWebFilter(guarded),
});
