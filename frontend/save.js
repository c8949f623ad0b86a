// Settings save themselves: an edit changes the draft, and 600 ms after the
// last edit the change is checked and, when it costs nothing, written
// quietly. A change that weakens protection, or that Windows must approve,
// is held in the action bar with the reason and written only when
// pressed. The draft remembers the settings it began from and sends them
// as the base, so what changed elsewhere meanwhile is kept.
import * as api from './api.js';

export const DEBOUNCE_MS = 600;

// Why a saved change may not show in a browser that is already open.
export const BROWSER_CACHE = 'A browser that is already open keeps its own DNS cache, so close and reopen it to be sure a change has taken effect.';

// The settings password's words.
export const PASSWORD_KEY = Object.freeze({
  kind: 'password', code: false, label: 'Settings password', placeholder: 'Settings password',
  missing: 'The settings password is needed', why: 'This change takes protection away, so it has to be confirmed.',
  wrong: 'That password is not correct', wrongMore: 'Nothing was changed. Try again, or discard the change.',
});

// What unlocks a weakening change: the partner's code, the password, or
// nothing.
export function keyNeeded(settings) {
  const p = (settings && settings.protection) || {};
  if (p.partner && p.partner.key) {
    const name = (p.partner.name || '').trim() || 'your partner';
    return {
      kind: 'partner', code: true, label: `Code from ${name}'s phone`, placeholder: `${name}'s code`,
      missing: `The code from ${name}'s phone is needed`,
      why: `This takes protection away, so ${name} has to agree to it. Ask ${name} for the code their phone shows now.`,
      wrong: 'That code is not correct',
      wrongMore: 'Nothing was changed. The code changes every 30 seconds, so ask for the one showing now.',
    };
  }
  return p.password_hash ? PASSWORD_KEY : null;
}

const NO_KEY = { missing: 'The settings password is needed', why: 'This change takes protection away, so it has to be confirmed.' };
const clone = (v) => JSON.parse(JSON.stringify(v));

// The save flow over the page's state. `ui` gives: render(), toast(kind,
// title, body), bar() -> {password(): text, showPassword(key|null),
// markWrong(), clearMark(), paint()}, reload(), label(text), and
// optionally wrote() (told as soon as a save is written, before reload).
export function createSaver(state, bridge, ui) {
  const s = state;
  let timer = null;
  let generation = 0;

  function draft() {
    if (!s.draft) {
      s.draft = clone(s.dash.settings);
      s.draftBase = clone(s.dash.settings);
      generation++;
    }
    return s.draft;
  }

  function markDirty() {
    ui.render();
    clearTimeout(timer);
    ui.label('saving');
    timer = setTimeout(settle, DEBOUNCE_MS);
  }

  function needsBar() { return !!(s.weakens || s.autoBlocked || s.saveProblem); }

  function refreshBar() {
    if (!s.draft) {
      s.weakens = null; s.autoBlocked = false; s.saveProblem = null;
      ui.bar().hide();
      return;
    }
    if (needsBar()) showBar(); else ui.bar().hide();
  }

  function showBar() {
    const key = keyNeeded(s.dash && s.dash.settings);
    ui.bar().show({ key: key && s.weakens ? key : null, message: barMessage(), canSave: canSave(key) });
  }

  function barMessage() {
    if (s.saveProblem) return { title: s.saveProblem.title, body: s.saveProblem.body, error: true };
    if (s.weakens) {
      const d = s.weakens.delay;
      return { title: 'This change needs confirming', body: `${d ? `It weakens protection, so it will wait ${d}: ` : 'It weakens protection: '}${s.weakens.reasons.join('; ')}` };
    }
    return { title: 'This change needs permission', body: 'These settings are protected, so Windows asks before they change.' };
  }

  function canSave(key) {
    if (s.busy) return false;
    const asking = key && s.weakens;
    return !(asking && !ui.bar().password());
  }

  async function settle() {
    timer = null;
    if (!s.draft) { ui.label(''); return; }
    if (s.busy) { timer = setTimeout(settle, DEBOUNCE_MS); return; }
    const mine = generation;
    const text = JSON.stringify(s.draft);
    let answer = null;
    try { answer = await api.checkChange(bridge.call, s.draft, s.draftBase); } catch (e) { answer = null; }
    if (!s.draft || generation !== mine || JSON.stringify(s.draft) !== text) {
      if (!s.draft) ui.label('');
      return;
    }
    s.weakens = answer && answer.reasons && answer.reasons.length ? answer : null;
    if (s.weakens || s.autoBlocked) { ui.label(''); showBar(); return; }
    await save(true);
  }

  function markPasswordWrong(title, body) {
    ui.bar().markWrong();
    s.saveProblem = { title, body };
    showBar();
    ui.toast('bad', title, body);
  }

  function saveFailed(text, quiet) {
    ui.label('');
    s.saveProblem = { title: 'The change was not saved', body: text };
    s.autoBlocked = true;
    showBar();
    if (!quiet) ui.toast('bad', 'The change was not saved', text);
  }

  async function save(quiet) {
    if (s.busy) return;
    if (!s.draft) { ui.label(''); return; }
    const key = keyNeeded(s.dash && s.dash.settings);
    if (!quiet && s.weakens && key && !ui.bar().password()) {
      const k = key || NO_KEY;
      markPasswordWrong(k.missing, k.why);
      return;
    }
    clearTimeout(timer);
    s.busy = true;
    showBarIfUp();
    const password = ui.bar().password();
    // A copy: edits made while the save is on its way stay the draft's.
    const sent = clone(s.draft);
    let r;
    try {
      r = await api.saveSettings(bridge.call, sent, password, s.draftBase);
      if (r && r.needsElevation) {
        if (quiet) {
          s.busy = false;
          s.autoBlocked = true;
          ui.label('');
          showBar();
          return;
        }
        ui.toast('info', 'Windows will ask for permission', 'These settings are protected.');
        r = await api.saveSettingsElevated(bridge.call, sent, password, s.draftBase);
      }
    } catch (e) {
      r = { ok: false, error: e.message };
    }
    s.busy = false;
    if (r && r.ok && ui.wrote) ui.wrote();
    answered(r || {}, quiet, key, sent);
    await ui.reload();
  }

  function showBarIfUp() { if (needsBar()) showBar(); }

  function answered(r, quiet, key, sent) {
    const k = key || NO_KEY;
    if (r.needsPassword) {
      s.autoBlocked = true;
      ui.label('');
      markPasswordWrong(k.missing, k.why);
    } else if (r.wrongPassword) {
      ui.label('');
      const body = r.error && key && key.kind === 'partner' ? r.error : (key ? key.wrongMore : 'Nothing was changed. Try again, or discard the change.');
      markPasswordWrong(key ? key.wrong : 'That password is not correct', body);
    } else if (r.ok) {
      // The title bar's "Saving…" (an edit's autosave was waiting) gives way
      // to "Saved" only for a quiet save; a toast says it otherwise.
      const delayed = !!(r.delayed && r.delayed.length);
      ui.label(quiet && !delayed ? 'saved' : '');
      if (delayed) ui.toast('warn', 'Saved, and waiting', `It weakens protection, so it takes effect in ${r.delay}.`);
      else if (!quiet) ui.toast('ok', 'Saved', BROWSER_CACHE);
      s.restartNeeded = r.restartRequired && r.restartRequired.length ? r.restartRequired : null;
      s.dash.settings = clone(sent);
      s.weakens = null; s.notice = null; s.saveProblem = null; s.autoBlocked = false;
      ui.bar().clearMark();
      ui.bar().hide();
      if (s.draft && JSON.stringify(s.draft) !== JSON.stringify(sent)) keepLaterEdits(sent);
      else { s.draft = null; s.draftBase = null; }
    } else {
      saveFailed(r.error || 'The settings could not be saved.', quiet);
    }
  }

  // Edits made while a save was on its way: they begin from what was just
  // written and take their own turn through the flow.
  function keepLaterEdits(written) {
    s.draftBase = clone(written);
    clearTimeout(timer);
    ui.label('saving');
    timer = setTimeout(settle, DEBOUNCE_MS);
  }

  function discard() {
    clearTimeout(timer);
    timer = null;
    generation++;
    s.draft = null; s.draftBase = null; s.weakens = null; s.saveProblem = null; s.autoBlocked = false; s.notice = null;
    ui.label('');
    refreshBar();
    ui.render();
  }

  // Settles a draft at once (the window is being hidden).
  function settleNow() {
    if (!s.draft) return;
    clearTimeout(timer);
    settle();
  }

  return { draft, markDirty, save, discard, refreshBar, settleNow };
}
