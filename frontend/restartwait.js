// The settings saved but waiting for the engine's restart, one small
// model: keys (null when none) and busy (a restart runs). A save's or
// setup's answer fills it; the frame follows it, since the alert offering
// the restart shows over every screen that changes settings.
// Thread safety: the page's one thread.
import { createModel } from './model.js';

export const restartNeeded = createModel({ keys: null, busy: false });

// What a save's answer leaves waiting for a restart.
export const restartAfter = (required) => restartNeeded.update({ keys: required && required.length ? required : null });
