// The focus sounds screen: a tile per sound (play, pause, volume) and the
// fade-out timer. The frame's refresh leaves this screen alone so sliders
// are never rebuilt under the pointer; it redraws when the player reports
// a change, and only then.
import { el } from './dom.js';
import { icon } from './icons.js';
import { btn, card } from './ui.js';
import { DEFAULT_VOLUME, evicted, FADE_CHOICES, fadeChoice, MAX_PLAYING, SOUND_MENU } from './soundmenu.js';
import { player } from './sounds.js';

let follow = null;

async function press(ctx, s) {
  if (player.isPlaying(s.id)) { player.stop(s.id); return; }
  const out = evicted(player.playingIds(), s.id);
  if (out) player.stop(out);
  try {
    await player.play(s.id, DEFAULT_VOLUME);
  } catch (e) {
    ctx.toast('bad', `${s.name} could not play`, e.message);
  }
}

function tile(ctx, s) {
  const playing = player.isPlaying(s.id);
  const making = playing && !player.isReady(s.id);
  const slider = playing && el('input', {
    type: 'range', min: 0, max: 1, step: 0.01, value: player.volumeOf(s.id), 'aria-label': `${s.name} volume`,
    oninput: (e) => player.setVolume(s.id, Number(e.target.value)),
  });
  return el('div', { class: `sound-tile${playing ? ' on' : ''}`, 'data-sound': s.id },
    el('button', { type: 'button', class: 'sound-press', 'aria-pressed': playing ? 'true' : 'false', onclick: () => press(ctx, s) },
      icon(playing ? 'pause' : 'play', 16),
      el('span', { class: 'sound-text' }, el('strong', { text: s.name }), el('span', { class: 'hint', text: making ? 'Making the sound…' : s.desc }))),
    slider);
}

function fadeCard(ctx) {
  const end = player.fadeEndsAt();
  const left = end ? Math.max(1, Math.round((end - Date.now()) / 60000)) : 0;
  const chosen = end ? fadeChoice((end - Date.now()) / 60000) : 0;
  const choose = (m) => {
    if (m === 0) { player.cancelFade(); return; }
    if (player.count() === 0) { ctx.toast('info', 'Play a sound first', 'The timer fades out whatever is playing.'); return; }
    player.fadeOut(m);
  };
  return card({ title: 'Fade out', id: 'fade' },
    el('p', { class: 'fade-line', text: end ? `Everything fades to silence in about ${left} ${left === 1 ? 'minute' : 'minutes'}.`
      : 'Let the sounds fade away by themselves at the end of a stretch of work.' }),
    el('div', { class: 'segmented', role: 'radiogroup', 'aria-label': 'Fade out' }, FADE_CHOICES.map((m) => el('button', {
      type: 'button', role: 'radio', class: `seg${m === chosen ? ' on' : ''}`, 'aria-checked': m === chosen ? 'true' : 'false',
      'data-fade': m, onclick: () => choose(m), text: m ? `${m} min` : 'Off' }))));
}

export const soundsHead = () => ({ title: 'Focus sounds', subtitle: 'Built into Brisel: nothing is downloaded, and nothing leaves this PC' });

export function soundsView(state, ctx) {
  if (!follow) follow = player.onChange(() => { if (state.view === 'sounds') ctx.render(); });
  return el('div', { class: 'stack', id: 'sounds' },
    card({ title: 'Sounds', desc: `Play up to ${MAX_PLAYING} together, each at its own volume. They keep playing with the window closed.`,
      actions: player.count() > 0 && btn('Stop all', { icon: 'stop', click: () => player.stopAll() }) },
    el('div', { class: 'sound-tiles' }, SOUND_MENU.map((s) => tile(ctx, s)))),
    fadeCard(ctx));
}
