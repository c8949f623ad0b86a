// Drives Debian's chromium through the small things a person types and
// presses, and reports as one JSON object what they saw: Enter in the
// password dialog's last field, the About card with nothing ever checked,
// both program pickers open, a refused port, and a password change while
// another runs. Called with one JSON argument: {url, shots}.
import { runSteps, shoot as shootBoth, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
const shoot = (page, name) => shootBoth(page, cfg.shots, name);
const open = (page, screen) => page.click(`.nav-item[data-screen="${screen}"]`);
const tab = (page, name) => page.click(`.tabs button[role="tab"]:has-text("${name}")`);
const toasts = (page) => page.$$eval('.toast strong', (n) => n.map((x) => x.textContent));

async function enterSetsOnce(page, out) {
  await open(page, 'protection');
  // Opened from the keyboard, so the opener has the focus the dialog gives
  // back when it closes.
  await page.focus('#protect-password button:has-text("Set")');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#dialog[open] input[aria-label="New password again"]', T);
  await page.fill('#dialog input[aria-label="New password"]', 'correct horse');
  await page.fill('#dialog input[aria-label="New password again"]', 'correct horse');
  // Every press the Enter reaches outside the dialog, such as the button
  // that opened it (a second change would then be refused, or a second
  // dialog opened).
  await page.evaluate(() => {
    window.__pressedOutside = [];
    document.addEventListener('click', (e) => {
      if (!e.target.closest('#dialog')) window.__pressedOutside.push(e.target.textContent);
    }, true);
  });
  await page.press('#dialog input[aria-label="New password again"]', 'Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast strong')].some((n) => n.textContent === 'Password set'), null, T);
  await page.waitForSelector('#protect-password .badge.ok', T);
  out.dialogOpenAfterEnter = await page.$eval('#dialog', (d) => d.open);
  out.pressedAfterEnter = await page.evaluate(() => window.__pressedOutside);
  if (out.dialogOpenAfterEnter) await page.keyboard.press('Escape');
}

async function oneChangeAtATime(page, out) {
  await page.click('#protect-password button:has-text("Change")');
  await page.waitForSelector('#dialog[open] input[aria-label="Current password"]', T);
  // A second change asked for while the first is under way is refused.
  await page.evaluate(async () => {
    const [pw, main] = [await import('/password.js'), await import('/main.js')];
    pw.changePassword(window.brisel, main.state, { removing: false, load: async () => {}, discard: () => {} });
  });
  await page.waitForSelector('.toast strong:has-text("A password change is already under way")', T);
  // Whether the button ever says the work is under way, however briefly.
  await page.evaluate(() => {
    window.__sawBusy = null;
    new MutationObserver(() => {
      const b = document.querySelector('#protect-password .btn.busy');
      if (b && !window.__sawBusy) window.__sawBusy = { text: b.textContent, disabled: b.disabled };
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await page.fill('#dialog input[aria-label="Current password"]', 'correct horse');
  await page.fill('#dialog input[aria-label="New password"]', 'battery staple');
  await page.fill('#dialog input[aria-label="New password again"]', 'battery staple');
  await page.click('#dialog button.primary');
  await page.waitForSelector('.toast strong:has-text("Password changed")', T);
  out.busyButton = await page.evaluate(() => window.__sawBusy);
  out.dialogsAfter = await page.$eval('#dialog', (d) => d.open);
}

async function aboutNeverChecked(page, out) {
  await open(page, 'settings');
  await tab(page, 'About');
  await page.waitForSelector('#about-update p.hint', T);
  out.about = await page.textContent('#about-update p.hint');
  await shoot(page, 'about-never-checked');
}

async function refusedPort(page, out) {
  await tab(page, 'Advanced');
  const port = 'input[aria-label="Port"]';
  await page.waitForSelector(port, T);
  const tries = {};
  for (const typed of ['70000', '0', '']) {
    await page.fill(port, typed);
    await page.press(port, 'Tab');
    await page.waitForFunction(() => document.getElementById('port-problem').textContent !== '', null, T);
    tries[typed || 'empty'] = { problem: await page.textContent('#port-problem'), kept: await page.inputValue(port),
      invalid: await page.getAttribute(port, 'aria-invalid'),
      // The port the page would save: its draft's, else the one saved.
      drafted: await page.evaluate(async () => { const { state } = await import('/main.js'); return (state.draft || state.dash.settings).listener.port; }) };
  }
  out.port = tries;
  await page.evaluate(() => document.getElementById('port-problem').scrollIntoView({ block: 'center' }));
  await shoot(page, 'port-refused');
  await page.fill(port, '5354');
  await page.press(port, 'Tab');
  await page.waitForFunction(() => document.getElementById('port-problem').textContent === '', null, T);
  out.portMended = await page.inputValue(port);
}

async function bothPickers(page, out) {
  await open(page, 'apps');
  await page.click('button:has-text("Pick from running programs")');
  await page.waitForSelector('#picker-running', T);
  await page.click('button:has-text("Pick from installed programs")');
  await page.waitForSelector('#picker-installed', T);
  out.pickerStrayText = await page.$eval('.pickers', (p) => [...p.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent));
  await shoot(page, 'both-pickers');
}

runSteps('brisel-entries', cfg.url, { enterSetsOnce, oneChangeAtATime, aboutNeverChecked, refusedPort, bothPickers });
