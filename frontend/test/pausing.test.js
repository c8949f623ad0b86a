// A pause or resume from the window or the tray: the tray's event carries
// the minutes as a bare number, and a held health report is read again
// after the change, so the pill and Enforcement's count follow it.
import { afterEach, describe, expect, it } from 'vitest';
import { followPauses, pauseFor, trayMinutes } from '../pausing.js';
import { healthReport, NO_REPORT } from '../healthreport.js';
import { createRecord } from '../model.js';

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

describe('a pause begun or ended anywhere', () => {
  const later = new Date(Date.now() + 3600e3).toISOString();
  const dash = (until) => ({ settings: { filtering: { pause_until: until } } });
  const settled = () => new Promise((r) => setTimeout(r, 0));

  // The record's answers in turn, and how many reports were read after each.
  it.each([
    ['the tray pauses, then resumes', [dash(''), dash(later), dash(later), dash('')], [0, 1, 1, 2]],
    ['a pause runs out', [dash('2000-01-01T00:00:00Z'), dash(later), { failed: true }, dash('2000-01-01T00:00:00Z')], [0, 1, 1, 2]],
    ['nothing changes', [dash(later), dash(later), dash(later)], [0, 0, 0]],
  ])('%s: the held report is read once for each change', async (_, answers, want) => {
    healthReport.set({ ...NO_REPORT, report: { gaps: 1 } });
    const calls = [];
    const record = createRecord(async () => null);
    followPauses(record, async (m) => { calls.push(m); return { gaps: calls.length }; });
    const reads = [];
    for (const a of answers) {
      await record.load(Promise.resolve(a.failed ? { ok: false, error: 'no engine' } : { ok: true, value: a }));
      await settled();
      reads.push(calls.length);
    }
    expect(reads).toEqual(want);
    expect(new Set(calls)).toEqual(new Set(want[want.length - 1] ? ['Health'] : []));
  });

  it("reads once after the window's own pause, whose reload shows it", async () => {
    document.body.innerHTML = '<div id="toasts"></div>';
    healthReport.set({ ...NO_REPORT, report: { gaps: 1 } });
    const calls = [];
    const call = async (m) => { calls.push(m); return m === 'Pause' ? { ok: true } : { gaps: 2 }; };
    const record = createRecord(async () => null);
    followPauses(record, call);
    await record.load(Promise.resolve({ ok: true, value: dash('') }));
    const reload = () => record.load(Promise.resolve({ ok: true, value: dash(later) }));
    await pauseFor({ dash: dash('') }, { call }, 60, { reload });
    await settled();
    expect(calls).toEqual(['Pause', 'Health']);
    expect(healthReport.get().report).toEqual({ gaps: 2 });
  });

  it('reads nothing when no report is held', async () => {
    const calls = [];
    const record = createRecord(async () => null);
    followPauses(record, async (m) => { calls.push(m); return {}; });
    for (const until of ['', later, '']) await record.load(Promise.resolve({ ok: true, value: dash(until) }));
    await settled();
    expect(calls).toEqual([]);
  });
});
