// A list of websites edited in place: a text box with "Add" (or Enter),
// and each listed site as a tag with its remove button. What is typed goes
// through the site normaliser; sites are the person's text and stay text.
import { el } from './dom.js';
import { addSite } from './browserrules.js';
import { btn, row } from './ui.js';
import { icon } from './icons.js';
import { siteRefusal } from './sites.js';

// `get(settings)` reads the list, `set(draft, list)` writes it.
export function siteListRow(ctx, settings, { name, why, label, get, set }) {
  const sites = get(settings) || [];
  const input = el('input', { type: 'text', placeholder: 'example.com', spellcheck: 'false', 'aria-label': label || name });
  const add = () => {
    const r = addSite(get(ctx.saver.draft()), input.value);
    if (r.problem) { ctx.toast('bad', ...siteRefusal(input.value)); return; }
    set(ctx.saver.draft(), r.list);
    input.value = '';
    ctx.saver.markDirty();
  };
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') add(); });
  const remove = (site) => {
    set(ctx.saver.draft(), (get(ctx.saver.draft()) || []).filter((s) => s !== site));
    ctx.saver.markDirty();
  };
  const tags = sites.length
    ? el('div', { class: 'tags' }, sites.map((s) => el('span', { class: 'tag' }, el('span', { text: s }),
      el('button', { type: 'button', class: 'tag-x', title: `Remove ${s}`, 'aria-label': `Remove ${s}`, onclick: () => remove(s) }, icon('x', 12)))))
    : el('p', { class: 'hint', text: 'None yet.' });
  return row({ name, why, stacked: true,
    control: el('div', { class: 'site-list' }, el('div', { class: 'inline-form' }, input, btn('Add', { icon: 'plus', click: add })), tags) });
}
