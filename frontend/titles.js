// A screen's own title and subtitle in the frame's title bar. The frame
// draws its bar with the navigation label before the screen's body is in
// place; the screen's words replace them as soon as the drawing is done.
import { el } from './dom.js';

export function retitle(title, subtitle) {
  queueMicrotask(() => {
    const box = document.querySelector('.titlebar .titles');
    if (!box) return;
    box.replaceChildren(el('h1', { text: title }), subtitle ? el('p', { class: 'subtitle', text: subtitle }) : null);
  });
}
