// The window's own buttons (the window has no system frame): minimise,
// maximise or restore, and close to the tray. The middle one follows the
// window's state, which the page asks the host for 120 ms after the last
// resize (a burst of resizes while the window is dragged or snapped asks
// once) and after each toggle of its own; while maximised, dragging the
// window's edges does not resize it.
// Thread safety: the page's one thread.
import { bridge } from './firstreads.js';
import { el } from './dom.js';
import { icon } from './icons.js';
import { createModel } from './model.js';

// How long after the last resize the state is asked for.
export const SETTLE_MS = 120;

// Whether the window is maximised, as the host last said. The frame
// follows it.
export const maximisedNow = createModel(false);

let timer = null;
let edgesOn = true;

async function askState() {
  timer = null;
  const maximised = await bridge.window.maximised();
  if (edgesOn === maximised) {
    edgesOn = !maximised;
    bridge.window.edges(edgesOn);
    // A resize cursor taken on at an edge would otherwise stay.
    if (maximised) document.documentElement.style.cursor = '';
  }
  maximisedNow.set(maximised);
}

// Asks for the state once things have settled: each call puts it off again.
function settleSoon() {
  clearTimeout(timer);
  timer = setTimeout(askState, SETTLE_MS);
}

// Starts following the window's state.
export function followWindow() {
  window.addEventListener('resize', settleSoon);
  settleSoon();
}

export async function toggleMaximise() {
  await bridge.window.maximise();
  settleSoon();
}

// A double-click on a drag region (the title bar, the brand row) toggles
// maximise, as a system title bar does; on a control inside it, nothing.
export function onDragDoubleClick(e) {
  if (e.target.closest('.no-drag, button') === null) toggleMaximise();
}

export function windowButtons() {
  const max = maximisedNow.get();
  const b = (id, ic, label, click) => el('button', {
    type: 'button', class: `win-btn no-drag${id === 'close' ? ' close' : ''}`, id: `win-${id}`, title: label, 'aria-label': label, onclick: click,
  }, icon(ic, 14));
  return el('div', { class: 'win-btns' }, b('min', 'minus', 'Minimise', () => bridge.window.minimise()),
    b('max', max ? 'winRestore' : 'winMax', max ? 'Restore' : 'Maximise', toggleMaximise),
    b('close', 'x', 'Close to the tray', () => bridge.window.close()));
}
