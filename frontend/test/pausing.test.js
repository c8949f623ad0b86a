// A pause or resume from the window or the tray: the tray's event carries
// the minutes as a bare number, and a held health report is read again
// after the change, so the pill and Enforcement's count follow it.
import { afterEach, describe, expect, it } from 'vitest';
import { pauseFor, trayMinutes } from '../pausing.js';
import { healthReport, NO_REPORT } from '../healthreport.js';

afterEach(() => healthReport.set(NO_REPORT));

describe("the tray's pause event", () => {
  it.each([
    [60, 60], [5, 5], [0, 0], [-5, 0], [1.5, 0], ['60', 0], [{ minutes: 5 }, 0], [null, 0], [undefined, 0],
  ])('%j pauses for %j minutes', (data, want) => expect(trayMinutes(data)).toBe(want));
});

describe('after a pause or resume', () => {
  // The program's answers by method; Health answers the report after the change.
  const bridgeFor = (answers) => {
    const calls = [];
    return { calls, call: async (m, args) => { calls.push(m); if (answers[m] instanceof Error) throw answers[m]; return answers[m]; } };
  };
  const settled = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['a pause', 60, { Pause: { ok: true } }, { gaps: 2 }, { gaps: 2 }],
    ['a resume', 0, { Resume: { ok: true } }, { gaps: 0 }, { gaps: 0 }],
    ['a refused pause', 60, { Pause: { ok: false, error: 'no pauses are left today' } }, { gaps: 1, again: true }, { gaps: 1, again: true }],
    ['a failed read', 60, { Pause: { ok: true } }, new Error('took too long'), { gaps: 1 }],
  ])('%s reads the held report again', async (_, minutes, answers, health, want) => {
    document.body.innerHTML = '<div id="toasts"></div>';
    healthReport.set({ ...NO_REPORT, report: { gaps: 1 } });
    const bridge = bridgeFor({ ...answers, Health: health });
    await pauseFor({ dash: { settings: {} } }, bridge, minutes, { reload: async () => {} });
    await settled();
    expect(bridge.calls.filter((m) => m === 'Health').length).toBe(1);
    expect(healthReport.get().report).toEqual(want);
  });

  it('reads no report when none is held', async () => {
    document.body.innerHTML = '<div id="toasts"></div>';
    const bridge = bridgeFor({ Pause: { ok: true }, Health: { gaps: 3 } });
    await pauseFor({ dash: { settings: {} } }, bridge, 5, { reload: async () => {} });
    await settled();
    expect(bridge.calls).toEqual(['Pause']);
    expect(healthReport.get().report).toBe(null);
  });
});
