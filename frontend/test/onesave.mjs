// Drives Debian's chromium against the interface on a settings file with a
// password and an unblock delay, and reports as one JSON object which
// settings calls each save made and what the page showed from their
// answers: a quiet added block, then a removal that waits for the press
// and, pressed with the password, is held. Called with one JSON argument:
// {url, shots}.
import { runSteps, shoot as shootBoth, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// The settings calls the page makes (the dashboard's reads are left out),
// each with the answer it got.
const calls = [];
const isSave = (m) => /^(SaveSettings|SaveSettingsElevated|CheckChange)$/.test(m);

function watch(page) {
  page.on('response', async (res) => {
    if (!res.url().endsWith('/api/call')) return;
    let sent = null;
    try { sent = res.request().postDataJSON(); } catch (e) { return; }
    if (!sent || !isSave(sent.method)) return;
    const entry = { method: sent.method, askFirst: !!(sent.args && sent.args.askFirst) };
    calls.push(entry);
    try { entry.answer = (await res.json()).result; } catch (e) { entry.answer = null; }
  });
}

// The calls since the last look, and their answers once all have come.
async function taken(page) {
  for (const end = Date.now() + T.timeout; calls.some((c) => c.answer === undefined) && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 20));
  }
  return calls.splice(0).map((c) => ({ method: c.method, askFirst: c.askFirst, outcome: c.answer && c.answer.outcome, secret: c.answer && c.answer.secret, heldUntil: c.answer && c.answer.heldUntil }));
}

const edit = (page, what, arg) => page.evaluate(async ([w, a]) => {
  const m = await import('/main.js');
  const d = m.saver.draft();
  if (w === 'add') d.filtering.block.push(a);
  if (w === 'remove') d.filtering.block = d.filtering.block.filter((x) => x !== a);
  m.saver.markDirty();
}, [what, arg]);

async function quiet(page, out) {
  await edit(page, 'add', 'quiet.test');
  await page.waitForFunction(() => document.getElementById('save-state').textContent === 'Saved', null, T);
  out.quiet = await taken(page);
}

async function held(page, out) {
  await edit(page, 'remove', 'a.test');
  await page.waitForSelector('text=This change needs confirming', T);
  out.asked = await taken(page);
  out.askedFor = await page.getAttribute('#actionbar input', 'aria-label');
  await page.fill('#actionbar input', 'correct horse');
  await page.click('#actionbar button.primary');
  await page.waitForSelector('.toast strong:has-text("Saved, and waiting")', T);
  out.pressed = await taken(page);
  out.toast = await page.textContent('.toast:has(strong:has-text("Saved, and waiting"))');
  await shootBoth(page, cfg.shots, 'held-save');
}

await runSteps('brisel-onesave-chromium', async (page) => { watch(page); await page.goto(cfg.url); }, { quiet, held }, {
  ready: (page) => page.waitForSelector('#hero', T),
});
