// The machine's record behind the Apps and Files screens: read when the
// screen opens and when a save changed the section it shows, one read at a
// time, a failure kept as its text.
import { describe, expect, it } from 'vitest';
import { createMachineRecord, waiting } from '../blockscreen.js';

function reader() {
  const answers = [];
  const read = () => new Promise((r) => answers.push(r));
  return { read, answers };
}
const settled = () => new Promise((r) => setTimeout(r, 0));

describe('a machine record', () => {
  it('reads on opening and after the section changed, never twice at once, and tells its followers', async () => {
    const { read, answers } = reader();
    const record = createMachineRecord(read);
    const seen = [];
    record.subscribe((v) => seen.push(v));
    const ctx = { call: null };
    record.load(ctx, '{"rules":[]}', true);
    record.load(ctx, '{"rules":[1]}', true);
    expect(answers.length).toBe(1);
    expect(waiting(record)).toBe(true);
    answers[0]({ ok: true, value: { inForce: [] } });
    await settled();
    expect(seen).toEqual([{ value: { inForce: [] }, error: null }]);
    record.load(ctx, '{"rules":[]}', false);
    expect(answers.length).toBe(1);
    record.load(ctx, '{"rules":[1]}', false);
    expect(answers.length).toBe(2);
    answers[1]({ ok: false, error: 'The firewall could not be read.' });
    await settled();
    expect(record.get()).toEqual({ value: null, error: 'The firewall could not be read.' });
    expect(waiting(record)).toBe(false);
    record.load(ctx, '{"rules":[1]}', true);
    expect(answers.length).toBe(3);
  });
});
