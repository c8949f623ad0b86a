// The page's start: reach the program through the bridge, take the theme,
// and show where the window opens. The screens themselves come later.
import { createBridge } from './bridge.js';

const bridge = createBridge();
window.brisel = bridge;

function say(text) {
  document.getElementById('status').textContent = text;
}

async function start() {
  try {
    const [version, theme, view] = await Promise.all([
      bridge.call('Version'), bridge.call('Theme'), bridge.call('InitialView'),
    ]);
    document.documentElement.dataset.theme = theme;
    say(`Brisel ${version}: ${view}`);
    document.body.dataset.ready = 'true';
  } catch (e) {
    say(`Cannot reach Brisel: ${e.message}`);
  }
}

bridge.on('window', (data) => {
  if (data && data.op === 'show') window.focus();
});
start();
