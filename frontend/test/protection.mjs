// Drives Debian's chromium through first-run setup, the accountability
// partner's dialog and the Protection and Recovery screens, on four
// machines: settings that cannot be read (skipping setup fails), an empty
// settings folder answered "Not now", an empty settings folder set up with
// a partner, and a partner whose removal is already waiting. Reports what a
// person would see as one JSON object. Called with one JSON argument:
// {urls: {garbled, notNow, fresh, partnered, addedWhileWaiting}, shots}.
import { createHmac } from 'node:crypto';
import { openChromium, settle, shoot as shootBoth, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// The code an authenticator app shows for a base32 secret now.
function totp(typed, at = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of typed.replace(/[\s=]/g, '').toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const msg = Buffer.alloc(8);
  msg.writeBigUInt64BE(BigInt(Math.floor(at / 30000)));
  const h = createHmac('sha1', key).update(msg).digest();
  const o = h[h.length - 1] & 15;
  return String((h.readUInt32BE(o) & 0x7fffffff) % 1000000).padStart(6, '0');
}

const pageState = (page) => page.evaluate(async () => {
  const { state, setupSummary } = await import('/main.js');
  // Setup's list of changes, waiting for or already on the screen after it.
  return { view: state.view, setupDone: setupSummary(), tab: state.tab };
});
const toasts = (page) => page.$$eval('.toast', (n) => n.map((t) => ({
  kind: [...t.classList].find((c) => c !== 'toast'), title: t.querySelector('strong').textContent,
  body: t.querySelector('p') ? t.querySelector('p').textContent : '' })));
const pressed = (page) => page.$$eval('#setup .picks', (groups) => groups.map((g) => [...g.querySelectorAll('.pick[aria-pressed="true"] strong')].map((s) => s.textContent)));
const dialogTitle = (page) => page.$eval('#dialog', (d) => (d.open ? d.querySelector('h2').textContent : ''));
const dialogGone = (page) => page.waitForFunction(() => !document.getElementById('dialog').open, null, T);
const open = (page, screen) => page.click(`.nav-item[data-screen="${screen}"]`);

async function shoot(page, name) {
  // Toasts from an earlier step would hide part of the screen.
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await shootBoth(page, cfg.shots, name);
}

async function start(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => out.problems.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', T);
  return page;
}

// Settings that cannot be read: setup is offered, and skipping it cannot
// be recorded. The screen still moves on, and says so.
async function garbled(browser) {
  const page = await start(browser, cfg.urls.garbled);
  await page.waitForSelector('#setup', T);
  await page.click('button:has-text("Skip — I will configure it myself")');
  await page.waitForSelector('.toast.warn', T);
  out.skipFailed = { toasts: await toasts(page), view: (await pageState(page)).view };
  await page.close();
}

async function notNow(browser) {
  const page = await start(browser, cfg.urls.notNow);
  await page.waitForSelector('#setup', T);
  await page.click('#setup-undo .pick[data-value="none"]');
  await page.click('button:has-text("Set it up")');
  await settle(page, async () => (await import('/main.js')).state.view === 'enforcement');
  await settle(page, async () => !(await import('/main.js')).setupFlow.get().busy);
  out.notNow = { dialog: await dialogTitle(page), view: (await pageState(page)).view };
  // Opened again from the settings screen: "Cancel" leaves, saving nothing.
  const settings = () => page.evaluate(async () => JSON.stringify((await window.brisel.call('Dashboard')).settings));
  const before = await settings();
  await page.evaluate(async () => {
    const m = await import('/main.js');
    const { runSetupAgain } = await import('/setup.js');
    const call = (method, args) => window.brisel.call(method, args).then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: e.message }));
    await runSetupAgain(m.state, { call, render: m.render, go: m.switchTo });
  });
  await page.waitForSelector('#setup', T);
  out.again = { lead: await page.textContent('#setup .lead'), buttons: await page.$$eval('.setup-actions button', (n) => n.map((b) => b.textContent)) };
  await page.click('.setup-actions button:has-text("Cancel")');
  out.again.view = (await pageState(page)).view;
  out.again.unchanged = before === await settings();
  await page.close();
}

async function fresh(browser) {
  const page = await start(browser, cfg.urls.fresh);
  await page.waitForSelector('#setup', T);
  out.first = {
    view: (await pageState(page)).view, title: await page.textContent('.titles h1'), subtitle: await page.textContent('.titles .subtitle'),
    pressed: await pressed(page),
  };
  await shoot(page, 'setup');
  await page.evaluate(() => { document.getElementById('page').scrollTop = 1e6; });
  await shoot(page, 'setup-end');
  await page.evaluate(() => { document.getElementById('page').scrollTop = 0; });
  await page.click('button:has-text("Set it up")');
  await page.waitForFunction(() => document.getElementById('dialog').open, null, T);
  const s = await pageState(page);
  out.afterSetup = { view: s.view, setupDone: s.setupDone, dialog: await dialogTitle(page) };
  await page.fill('#dialog input[aria-label="Their name"]', 'Sam');
  await page.press('#dialog input[aria-label="Their name"]', 'Enter');
  await page.waitForSelector('#dialog img.qr', T);
  const typed = await page.textContent('#dialog .secret');
  out.scan = {
    title: await dialogTitle(page),
    img: await page.$eval('#dialog img.qr', (i) => ({ src: i.getAttribute('src').slice(0, 19), alt: i.alt, drawn: i.complete && i.naturalWidth > 0 })),
    markup: await page.$$eval('#dialog svg, #dialog rect, #dialog path', (n) => n.length),
  };
  await page.fill('#dialog input[inputmode="numeric"]', '12345');
  out.scan.fiveDigits = await page.$eval('#dialog button.primary', (b) => b.disabled);
  const code = totp(typed);
  await page.fill('#dialog input[inputmode="numeric"]', `${code.slice(0, 3)} ${code.slice(3)}`);
  out.scan.sixDigits = await page.$eval('#dialog button.primary', (b) => b.disabled);
  await shoot(page, 'partner-scan');
  // The code again, fresh: the screenshots may have taken a while.
  const now = totp(typed);
  await page.fill('#dialog input[inputmode="numeric"]', `${now.slice(0, 3)} ${now.slice(3)}`);
  await page.click('#dialog button:has-text("Add partner")');
  await page.waitForSelector('#dialog .backup-codes', T);
  const codes = await page.$$eval('#dialog .backup-codes code', (n) => n.map((c) => c.textContent));
  out.backup = { title: await dialogTitle(page), count: codes.length };
  await shoot(page, 'partner-backup');
  await page.click('#dialog button:has-text("Done")');
  await dialogGone(page);
  await open(page, 'protection');
  await page.waitForSelector('#protect-partner .badge.ok', T);
  const text = await page.evaluate(() => document.body.innerText);
  out.backup.shownAgain = codes.filter((c) => text.includes(c)).length;
  out.backup.partnerCard = await page.textContent('#protect-partner');
  // Removing Sam without a code: every state of the card from the answer
  // on, as drawn, is "removing" (never "not set", nor "set" again).
  await page.evaluate(() => {
    document.querySelectorAll('.toast').forEach((t) => t.remove());
    window.partnerBadges = [];
    window.layerCounts = [];
    const last = (list) => list[list.length - 1];
    const note = () => {
      const b = document.querySelector('#protect-partner .badge');
      const t = b ? b.textContent : '';
      if (document.querySelector('.toast') && last(window.partnerBadges) !== t) window.partnerBadges.push(t);
      // The layers in place, as the screen's head counts them meanwhile.
      const head = document.querySelector('.titles .subtitle');
      if (document.querySelector('.toast') && head && last(window.layerCounts) !== head.textContent) window.layerCounts.push(head.textContent);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const layersBefore = await page.textContent('.titles .subtitle');
  await page.click('#protect-partner button:has-text("Remove partner")');
  await page.waitForSelector('#dialog[open] input', T);
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('.toast', T);
  await page.waitForSelector('#protect-partner .alert', T);
  out.removeHeld = {
    toasts: await toasts(page), badges: await page.evaluate(() => window.partnerBadges), layers: await page.evaluate(() => window.layerCounts),
    layersBefore,
    subtitle: await page.textContent('.titles .subtitle'), card: await page.textContent('#protect-partner'),
  };
  await page.evaluate(() => document.getElementById('protect-partner').scrollIntoView({ block: 'center' }));
  await shoot(page, 'partner-removal-held');
  await page.close();
}

// A partner whose removal is waiting, with a password set, on a machine
// whose settings file any user could edit.
async function partnered(browser) {
  const page = await start(browser, cfg.urls.partnered);
  await open(page, 'protection');
  await page.waitForSelector('#protect-partner .alert', T);
  const rows = await page.$$eval('#protect-layers .row', (n) => n.map((r) => ({
    name: r.querySelector('.row-name span').textContent, link: r.getAttribute('role') === 'link',
    go: r.querySelector('.layer-go') ? r.querySelector('.layer-go').textContent : '' })));
  out.protection = {
    subtitle: await page.textContent('.titles .subtitle'), rows,
    filesAlert: await page.$$eval('.alert strong', (n) => n.some((s) => s.textContent === 'Any user can edit the settings file')),
    passwordButtons: await page.$$eval('#protect-password button', (n) => n.map((b) => b.textContent.trim())),
    passwordLine: await page.$$eval('#protect-password .hint', (n) => n.map((p) => p.textContent)),
    partner: await page.textContent('#protect-partner'),
    adminAlert: await page.$$eval('#protection > .alert', (n) => n.filter((a) => a.textContent.includes('is an administrator account'))
      .map((a) => [...a.classList].find((c) => c !== 'alert'))),
  };
  await shoot(page, 'protection');
  // "Turn on below": scrolled to the delay card, its select focused.
  await page.focus('#protect-layers .row[aria-label^="Unblock delay"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#protect-delay') !== null, null, T);
  await page.waitForFunction(() => {
    const r = document.getElementById('protect-delay').getBoundingClientRect();
    const mid = (r.top + r.bottom) / 2;
    return Math.abs(mid - window.innerHeight / 2) < window.innerHeight / 4;
  }, null, T);
  out.turnOn = { focused: await page.evaluate(() => document.activeElement.tagName + ' ' + document.activeElement.getAttribute('aria-label')) };
  await shoot(page, 'protection-controls');
  // Removing now with an empty code changes nothing.
  await page.click('#protect-partner button:has-text("Remove now with")');
  await page.waitForSelector('#dialog[open] input', T);
  out.removeNow = { title: await dialogTitle(page), label: await page.getAttribute('#dialog input', 'aria-label') };
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('.toast.bad', T);
  out.removeNow.toasts = await toasts(page);
  await page.click('#protect-layers .row[aria-label^="Browser policy lockdown"]');
  await settle(page, async () => (await import('/main.js')).state.view === 'browsers');
  out.openBrowsers = (await pageState(page)).tab;
  await open(page, 'recovery');
  await page.waitForSelector('#recovery .hatches', T);
  out.recovery = { withFilter: await page.$$eval('.hatches .card h3', (n) => n.map((h) => h.textContent)) };
  await shoot(page, 'recovery');
  await page.evaluate(() => document.querySelector('.hatches').scrollIntoView());
  await shoot(page, 'recovery-hatches');
  await page.click('#recovery button:has-text("Save a support report")');
  await page.waitForSelector('.toast.ok', T);
  out.recovery.report = await toasts(page);
  // A machine without the content filter.
  await page.route('**/api/call', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.method === 'HasWebFilter') await route.fulfill({ status: 200, contentType: 'application/json', body: '{"result":false}' });
    else await route.continue();
  });
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]', T);
  await open(page, 'recovery');
  await page.waitForSelector('#recovery .hatches', T);
  out.recovery.withoutFilter = await page.$$eval('.hatches .card h3', (n) => n.map((h) => h.textContent));
  await page.close();
}

// A partner added while an unrelated weakening change waits: the card
// says they are set, with nothing about a removal.
async function addedWhileWaiting(browser) {
  const page = await start(browser, cfg.urls.addedWhileWaiting);
  await open(page, 'protection');
  await page.waitForSelector('#protect-partner .badge', T);
  out.addedWhileWaiting = {
    badge: await page.textContent('#protect-partner .badge'), card: await page.textContent('#protect-partner'),
  };
  await page.evaluate(() => document.getElementById('protect-partner').scrollIntoView({ block: 'center' }));
  await shoot(page, 'partner-added-while-waiting');
  await page.setViewportSize({ width: 900, height: 600 });
  await page.evaluate(() => document.getElementById('protect-partner').scrollIntoView({ block: 'center' }));
  await shoot(page, 'partner-added-while-waiting-900');
  await page.close();
}

const out = { problems: [] };
const { browser, close } = await openChromium('brisel-protection-chromium');
try {
  for (const [name, step] of Object.entries({ garbled, notNow, fresh, partnered, addedWhileWaiting })) {
    out.step = name;
    await step(browser);
  }
  delete out.step;
} catch (e) {
  out.error = `${out.step}: ${String(e && e.stack || e)}`;
} finally {
  await close();
}
process.stdout.write(JSON.stringify(out));
