// A command to type at a prompt, with a button that copies it: the page a
// person reaches when something is stuck cannot count on the web.
import { el } from './dom.js';
import { btn, toast } from './ui.js';

export function commandLine(text) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      toast('ok', 'Copied', text);
    } catch (e) {
      toast('warn', 'Could not copy', 'Select the text and copy it by hand.');
    }
  };
  return el('div', { class: 'command' }, el('code', { text }), btn('Copy', { size: 'small', icon: 'copy', click: copy }));
}
