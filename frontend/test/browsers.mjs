// Drives Debian's chromium through the Browsers and Network screens of the
// real interface, as a person would, and reports as one JSON object what
// they saw and what each save left in the settings: the HTTP/3 switch with
// no value in the draft, the new-site ages around a stored 60 days, the
// remote-tool ticks, a browser exception typed in mixed case, the
// catalogue filter, an extension switched on, the egress switches while
// egress is off, and an excepted resolver. Screenshots of every tab in both
// themes. Called with one JSON argument: {url, shots}.
import { runSteps, T } from './chromium.mjs';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);

// Each shot shows the whole screen: the window is made as tall as the page.
async function shoot(page, name) {
  const tall = await page.$eval('#page', (p) => p.scrollHeight + 84);
  await page.setViewportSize({ width: 1280, height: Math.min(4000, Math.max(860, tall)) });
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, T);
    await page.screenshot({ path: join(cfg.shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await page.setViewportSize({ width: 1280, height: 860 });
}

// Waits for the change to be written: quietly, or through the action
// bar's Save when it weakens protection. Answers whether the bar asked.
async function saved(page) {
  await page.waitForFunction(() => !window.__m.state.draft || !document.getElementById('actionbar').hidden, null, T);
  const asked = await page.$eval('#actionbar', (b) => !b.hidden);
  if (asked) await page.click('#actionbar button.primary');
  await page.waitForFunction(() => !window.__m.state.draft && !window.__m.state.busy, null, T);
  return asked;
}

const storedSettings = (page) => page.evaluate(() => window.brisel.call('Dashboard').then((d) => d.settings));
const rowSwitch = (page, name) => page.locator(`input[role=switch][aria-label="${name}"]`);
const switches = (page) => page.$$eval('#page input[role=switch]', (n) => n.map((i) => [i.getAttribute('aria-label'), i.checked, i.disabled]));

async function openScreen(page, screen, tab) {
  await page.click(`.nav-item[data-screen="${screen}"]`);
  if (tab) await page.click(`.tab:has-text("${tab}")`);
  await page.waitForFunction(() => !document.querySelector('#browsers .skeleton'), null, T);
}

async function lockdown(page, out) {
  await openScreen(page, 'browsers');
  out.subtitle = await page.textContent('.titlebar .subtitle');
  out.quicStored = await rowSwitch(page, 'Hold browsers back from HTTP/3').isChecked();
  // A draft holding no value for it, as one from an older engine would.
  out.quicAbsent = await page.evaluate(() => {
    const m = window.__m;
    m.state.draft = structuredClone(m.state.dash.settings);
    delete m.state.draft.web_filter.block_quic;
    m.render();
    const on = document.querySelector('input[aria-label="Hold browsers back from HTTP/3"]').checked;
    m.saver.discard();
    return on;
  });
  const pick = page.locator('select[aria-label="Warn about sites registered"]');
  out.ages = { labels: await pick.locator('option').allTextContents(), chosen: await pick.inputValue() };
  await shoot(page, 'browsers-lockdown');
  const tick = (id) => page.click(`.check-line[data-tool="${id}"] input`);
  const tools = await page.$$eval('.check-line', (n) => n.map((x) => x.dataset.tool));
  out.tools = tools.slice(0, 2);
  await tick(tools[0]);
  out.untickAsked = await saved(page);
  await tick(tools[1]);
  await saved(page);
  out.allowAfterUnticks = (await storedSettings(page)).remote_access.allow;
  await tick(tools[0]);
  out.tickAsked = await saved(page);
  out.allowAfterTick = (await storedSettings(page)).remote_access.allow;
}

async function extensions(page, out) {
  await openScreen(page, 'browsers', 'Extensions');
  const ext = page.locator('.ext[data-ext="pureshade"]');
  await ext.locator('input[role=switch]').click();
  out.extBadge = await ext.locator('.row-name .badge').allTextContents();
  out.extCount = await page.textContent('.tab:has-text("Extensions") .count');
  await saved(page);
  out.extBadgeSaved = await ext.locator('.row-name .badge').allTextContents();
  await shoot(page, 'browsers-extensions');
}

async function lock(page, out) {
  await openScreen(page, 'browsers', 'Browser lock');
  const asked = [];
  await page.exposeFunction('__asked', (a) => asked.push(a));
  await page.evaluate(() => {
    const call = window.brisel.call.bind(window.brisel);
    window.brisel.call = (m, a) => { if (m === 'CheckBrowserException') window.__asked(a.name); return call(m, a); };
  });
  await page.fill('#lock-allow', 'chrome.exe');
  await page.press('#lock-allow', 'Enter');
  await page.waitForSelector('.alert.bad', T);
  out.refused = await page.textContent('.alert.bad strong');
  out.refusedKept = await page.inputValue('#lock-allow');
  await page.fill('#lock-allow', '  Opera.EXE  ');
  await page.press('#lock-allow', 'Enter');
  // The engine's check answers first; the exception is drafted after it.
  await page.waitForFunction(() => window.__m.state.draft, null, T);
  out.exceptionAsked = await saved(page);
  out.checked = asked;
  out.lockAllow = (await storedSettings(page)).browser_lock.allow;
  const names = () => page.$$eval('#lock-catalogue .row:not([hidden]) .row-name > span:first-child', (n) => n.map((x) => x.textContent));
  out.catalogueSize = (await names()).length;
  out.filtered = {};
  for (const text of ['OPERA', 'Tor', 'IEXPLORE']) {
    await page.fill('#lock-filter', text);
    out.filtered[text] = await names();
  }
  await page.fill('#lock-filter', '');
  await shoot(page, 'browsers-lock');
}

async function network(page, out) {
  await openScreen(page, 'network');
  out.subtitleNetwork = await page.textContent('.titlebar .subtitle');
  out.egressOff = await switches(page);
  await shoot(page, 'network');
  await rowSwitch(page, 'Block DNS to everything but Brisel').click();
  await saved(page);
  out.egressOn = await switches(page);
  await page.click('button:has-text("Except an address")');
  out.blankKeptOutOfDraft = await page.evaluate(() => window.__m.state.draft === null);
  await page.fill('.egress-entry input', '  10.0.0.0/8 ');
  await page.press('.egress-entry input', 'Tab');
  await saved(page);
}

await runSteps('brisel-browsers-chromium', cfg.url, { lockdown, extensions, lock, network }, {
  ready: (page) => page.evaluate(async () => { window.__m = await import('/main.js'); }),
  failed: async (page, out) => {
    out.seen = await page.evaluate(() => [...document.querySelectorAll('#actionbar, .alert, .toast')].map((n) => n.textContent));
  },
});
