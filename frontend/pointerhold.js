// A redraw replaces every element of the page. One landing between a
// pointer's press and its release takes away the element pressed, and the
// browser then sends no click: the press is lost. Redraws nobody asked for
// (the 5-second refresh) wait for the release; a person's own actions draw
// at once. Thread safety: the page's one thread.

let held = false;
let waiting = [];

// The click that ends a press is sent after its pointerup, in the same
// turn; the waiting redraws come on the next one, so the click still finds
// the element pressed.
function released() {
  setTimeout(wake, 0);
}

function wake() {
  held = false;
  const w = waiting;
  waiting = [];
  for (const done of w) done();
}

// Follows the pointer's buttons on win; called once when the page starts.
export function watchPointer(win = window) {
  win.addEventListener('pointerdown', () => { held = true; }, true);
  for (const ev of ['pointerup', 'pointercancel', 'blur']) win.addEventListener(ev, released, true);
  // A release the page never heard of (a native menu took it) shows as a
  // move with no button down.
  win.addEventListener('pointermove', (e) => { if (held && e.buttons === 0) released(); }, true);
  // The click has reached the element pressed: what its own handlers draw
  // is drawn at once.
  win.addEventListener('click', () => { held = false; }, true);
}

// Draws at once, or, while a button is held, once it is let go. For the
// redraws a screen makes when its data arrive: one landing mid-press would
// take the pressed element away, a click on the next screen's item with it.
export function drawWhenFree(draw) {
  if (!held) draw();
  else untilReleased().then(draw);
}

// Resolves at once while no button is held, else when it is released.
export function untilReleased() {
  if (!held) return Promise.resolve();
  return new Promise((done) => { waiting.push(done); });
}
