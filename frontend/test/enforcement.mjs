// Drives Debian's chromium against the interface on a machine whose engine
// service is still starting, and reports as one JSON object what the person
// sees on Enforcement (the first report, the one re-check 6 s later on
// Playwright's clock, a second visit, the query log's link) and on
// Settings (usage kept 1 year, a provider without DoT, a retired stored
// provider, the theme, the command-line card with and without the
// program's answer). Screenshots of both screens in both themes.
// Called with one JSON argument: {url, shots, seen, running}: the
// page writes `seen` once it has shown the starting engine and waits for
// the test to write `running`.
import { existsSync, writeFileSync } from 'node:fs';
import { runSteps, shoot as shootBoth, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
const DEBOUNCE = 700;
let fetches = 0;

const shoot = (page, name) => shootBoth(page, cfg.shots, name, { whole: true, ...T });

const engineBadge = (page) => page.$$eval('.row.finding', (rows) => {
  const r = rows.find((x) => x.querySelector('.row-name span').textContent === 'The engine');
  return r ? r.querySelector('.badge').textContent : '';
});

async function waitFile(path) {
  for (let i = 0; i < 900 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 100));
  if (!existsSync(path)) throw new Error(`${path} never came`);
}

const nav = (page, id) => page.click(`.nav-item[data-screen="${id}"]`);
const tab = (page, label) => page.click(`.tab:has-text("${label}")`);

// Lets the save flow's pause pass and waits for the quiet label, or
// presses Save where the change is held in the action bar.
async function saved(page) {
  await page.clock.runFor(DEBOUNCE);
  await page.waitForFunction(() => document.getElementById('save-state').textContent === 'Saved'
    || !document.getElementById('actionbar').hidden, null, T);
  if (await page.$eval('#actionbar', (b) => !b.hidden)) {
    await page.click('#actionbar button.primary');
    await page.waitForSelector('.toast strong:has-text("Saved")', T);
    return 'Saved';
  }
  return page.textContent('#save-state');
}

async function firstVisit(page, out) {
  // The page's time stands still from here until the engine runs: the one
  // re-check, due 6 s after the first report, comes when this moves the
  // clock on, not 6 s later in real time, when an engine slow to start (a
  // loaded machine, a sanitizer build) may still be starting. The margin
  // keeps the pause ahead of the page's clock, which runs on until then.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 5000);
  await nav(page, 'enforcement');
  await page.waitForSelector('#health-banner', T);
  out.first = { engine: await engineBadge(page), fetches };
  writeFileSync(cfg.seen, '1');
  await waitFile(cfg.running);
  await page.clock.runFor(6000);
  try {
    await page.waitForFunction(() => [...document.querySelectorAll('.row.finding')].some((r) => r.textContent.startsWith('The enginein force')), null, T);
  } catch (e) {
    const rows = await page.$$eval('.row.finding', (rs) => rs.map((r) => r.textContent));
    throw new Error(`${e.message}; fetches ${fetches}; first ${JSON.stringify(out.first)}; rows ${JSON.stringify(rows)}`);
  }
  out.rechecked = { engine: await engineBadge(page), fetches };
  await page.clock.runFor(60000);
  await page.waitForTimeout(1000);
  out.later = fetches;
  await page.clock.resume();
  out.banner = await page.textContent('#health-banner .hero-word');
  await shoot(page, 'enforcement');
}

async function secondVisitAndLink(page, out) {
  await nav(page, 'dashboard');
  await page.waitForSelector('#hero', T);
  await nav(page, 'enforcement');
  await page.waitForSelector('#health-banner', T);
  out.secondVisit = { fetches, subtitle: await page.textContent('.subtitle') };
  out.navCount = {
    shown: await page.textContent('.nav-item[data-screen="enforcement"] .nav-count'),
    gaps: await page.evaluate(async () => (await import('/main.js')).healthReport.get().report.gaps),
  };
  const link = page.locator('[role=link][aria-label="Query log privacy: open Settings"]');
  const text = await link.locator('.finding-go').textContent();
  await link.focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('#settings[data-tab="privacy"]', T);
  out.link = { text, tab: await page.textContent('.tab.on') };
}

async function usageKeep(page, out) {
  await page.locator('.card', { hasText: 'How long applications are used' }).locator('select[aria-label="Keep it for"]').selectOption('');
  out.keepLabel = await saved(page);
}

// The catalogue offers no provider in service without DoT, so the page's
// copy un-retires OpenDNS (which has none) for this choice; the save and
// the engine's check of it are real.
async function providerWithoutDoT(page, out) {
  await tab(page, 'Name resolution');
  await page.evaluate(async () => {
    const m = await import('/main.js');
    m.state.catalog.providers.find((p) => p.id === 'opendns').retired = false;
    m.render();
  });
  await page.selectOption('#provider', 'opendns');
  out.movedTransport = await page.$eval('select[aria-label="Transport"]', (s) => s.value);
  await saved(page);
}

async function reopened(page) {
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]', T);
  await nav(page, 'settings');
  await page.waitForSelector('#settings', T);
}

async function retiredAndTabs(page, out) {
  await reopened(page);
  out.retired = {
    label: await page.$eval('#provider', (s) => s.selectedOptions[0].textContent),
    alert: await page.isVisible('.alert.bad:has-text("This resolver is retired.")'),
  };
  for (const [id, label] of [['resolver', 'Name resolution'], ['notifications', 'Notifications'], ['privacy', 'What is recorded'],
    ['advanced', 'Advanced'], ['appearance', 'Appearance'], ['about', 'About']]) {
    await tab(page, label);
    if (id === 'advanced') {
      await page.click('button:has-text("Show the commands")');
      out.cliAnswered = await page.textContent('#cli-list .command code');
    }
    await shoot(page, `settings-${id}`);
  }
}

async function cliFails(page, out) {
  await page.route('**/api/call', (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.method !== 'CommandLine') return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'the engine cannot be found' }) });
  });
  await reopened(page);
  await tab(page, 'Advanced');
  await page.click('button:has-text("Show the commands")');
  out.cliFailed = await page.textContent('#cli-list .command code');
  await page.unroute('**/api/call');
}

async function theme(page, out) {
  await tab(page, 'Appearance');
  await page.click('.seg:has-text("Dark")');
  await page.clock.runFor(DEBOUNCE);
  out.theme = {
    label: await page.textContent('#save-state'), bar: await page.$eval('#actionbar', (b) => !b.hidden),
    attr: await page.evaluate(() => document.documentElement.getAttribute('data-theme')),
  };
}

// The setup screen hands its changes to the page's state; here the real
// ApplySetup's sentences are handed over as it does, and the summary must
// show once on Enforcement and not after leaving it.
async function setupSummary(page, out) {
  const sent = await page.evaluate(async () => {
    const m = await import('/main.js');
    const r = await window.brisel.call('ApplySetup', { answers: { goals: [], undo: 'none', remote: [] }, password: '' });
    m.announceSetupDone(r.changes);
    await m.switchTo('enforcement');
    return r.changes;
  });
  await page.waitForSelector('#setup-done', T);
  const shown = await page.$$eval('#setup-done li', (n) => n.map((x) => x.textContent));
  await nav(page, 'dashboard');
  await nav(page, 'enforcement');
  await page.waitForSelector('#health-banner', T);
  out.setupSummary = { same: sent.length > 0 && JSON.stringify(sent) === JSON.stringify(shown), again: await page.isVisible('#setup-done') };
}

await runSteps('brisel-enforcement-chromium', async (page) => {
  page.on('request', (r) => {
    if (!r.url().endsWith('/api/call')) return;
    try { if (JSON.parse(r.postData() || '{}').method === 'Health') fetches++; } catch (e) { /* not a call */ }
  });
  await page.clock.install();
  await page.goto(cfg.url);
  await page.waitForSelector('body[data-ready="true"]', T);
}, { firstVisit, secondVisitAndLink, usageKeep, providerWithoutDoT, retiredAndTabs, cliFails, theme, setupSummary },
// The test waits for this file; a failure before it must not leave it waiting.
{ failed: () => { if (!existsSync(cfg.seen)) writeFileSync(cfg.seen, '0'); } });
