// Drives Debian's chromium against the built interface while the test
// plays the person's shell beside it (starting brisel again, choosing the
// tray's items with brisel-sim), and reports as one JSON object what the
// page shows. Steps, as cfg.steps names them:
//   shown      the page hears "show" when brisel is started again while it
//              is open (the script then closes the browser)
//   held       Enforcement's count of gaps with a report held
//   pauseHere  the dashboard's own pause: the count follows it
//   trayResume the tray's "Resume Brisel": the count follows the fresh
//              report the test read
//   trayPause  the tray's "Pause for 5 minutes": likewise
//   trayKey    the tray's "Pause for 1 hour" on a machine with a password:
//              the dialog it opens, the page's own calls of Pause before it
//              and after it is answered
// Called with one JSON argument: {url, sync, steps, password}. The script
// writes <sync>-<name> when it wants the test to act and waits for
// <sync>-<name>.done, which holds the test's JSON answer.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { gapCount as gaps, holdReport as held, runSteps, settle, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// Has the test act, and answers what it answered.
async function ask(name) {
  writeFileSync(`${cfg.sync}-${name}`, '');
  const done = `${cfg.sync}-${name}.done`;
  for (const end = Date.now() + 3 * T.timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    if (existsSync(done)) return JSON.parse(readFileSync(done, 'utf8') || 'null');
  }
  throw new Error(`the test never did ${name}`);
}

const hero = (page) => page.evaluate(() => ({ word: document.querySelector('#hero .hero-word')?.textContent }));
const countIs = (n) => Number(document.querySelector('.nav-item[data-screen="enforcement"] .nav-count')?.textContent || 0) === n;

async function shown(page, out) {
  await page.evaluate(async () => {
    const { bridge } = await import('/firstreads.js');
    window.__shows = 0;
    bridge.on('window', (d) => { if (d && d.op === 'show') window.__shows += 1; });
  });
  await ask('second-start');
  await page.waitForFunction(() => window.__shows > 0, null, T);
  out.shows = await page.evaluate(() => window.__shows);
}

async function pauseHere(page, out) {
  await page.click('.card button:has-text("5 minutes")');
  await settle(page, () => document.querySelector('#hero .hero-word')?.textContent === 'Paused');
  await settle(page, countIs, out.gapsBefore + 1);
  out.paused = { gaps: await gaps(page), ...await hero(page) };
}

// Has the test choose the tray's item and waits until the page's count is
// the fresh report's; what the page shows then.
async function fromTray(page, item, paused) {
  const fresh = await ask(item);
  await settle(page, (want) => (document.querySelector('#hero .hero-word')?.textContent === 'Paused') === want, paused);
  await settle(page, countIs, fresh.gaps);
  return { fresh: fresh.gaps, gaps: await gaps(page), ...await hero(page) };
}

async function trayResume(page, out) { out.resumed = await fromTray(page, 'Resume Brisel', false); }
async function trayPause(page, out) { out.trayPaused = await fromTray(page, 'Pause for 5 minutes', true); }

async function trayKey(page, out) {
  const pauses = [];
  page.on('request', (r) => {
    try { if (JSON.parse(r.postData() || '{}').method === 'Pause') pauses.push(JSON.parse(r.postData()).args); } catch (e) { /* not a call */ }
  });
  await page.waitForSelector('#hero', T);
  await ask('Pause for 1 hour');
  await page.waitForSelector('#dialog[open] h2', T);
  out.asked = await page.evaluate(() => ({
    title: document.querySelector('#dialog h2').textContent,
    body: document.querySelector('#dialog .dialog-body > p')?.textContent,
  }));
  out.pausesBeforeAsking = pauses.length;
  await page.fill('#dialog input', cfg.password);
  await page.click('#dialog button[type="submit"]');
  await page.waitForSelector('#toasts .toast strong:text-is("Brisel paused")', T);
  // The hero follows the status the pause brings, which can come a moment
  // after the toast on a busy machine; what it shows then is the test's.
  await settle(page, () => document.querySelector('#hero .hero-word')?.textContent === 'Paused').catch(() => {});
  out.hero = (await hero(page)).word;
  out.pauses = pauses.map((a) => ({ minutes: a.minutes, typed: a.password === cfg.password }));
}

const all = { shown, held, pauseHere, trayResume, trayPause, trayKey };
await runSteps('brisel-running-chromium', cfg.url, Object.fromEntries(cfg.steps.map((s) => [s, all[s]])));
