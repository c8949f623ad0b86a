// The focus sounds offered, in display order, and the choices made on the
// sounds screen: which playing sound gives way to a new one, and which
// fade length is shown for the time left. Pure.

export const MAX_PLAYING = 3;
export const DEFAULT_VOLUME = 0.7;
export const FADE_CHOICES = Object.freeze([0, 25, 50, 90]);
export const MISSING = 'this sound is missing from the installation';

export const SOUND_MENU = Object.freeze([
  { id: 'rain', name: 'Rain', desc: 'Steady rain on leaves and a porch roof.' },
  { id: 'brown', name: 'Deep noise', desc: 'Brown noise: low and soft, like a distant waterfall.' },
  { id: 'pink', name: 'Soft noise', desc: 'Pink noise: even from low to high, and easy on the ears.' },
  { id: 'ocean', name: 'Ocean', desc: 'Waves rolling onto a beach and washing back.' },
  { id: 'wind', name: 'Wind', desc: 'Wind through tall pines, rising and falling.' },
  { id: 'fire', name: 'Fireplace', desc: 'A wood fire crackling in a stone fireplace.' },
  { id: 'night', name: 'Night', desc: 'A still country night, crickets far off.' },
  { id: 'cafe', name: 'Café', desc: 'A relaxed coffee shop: soft chatter, cups, the espresso machine.' },
  { id: 'library', name: 'Library', desc: 'A quiet library: pages, distant footsteps, the hum of the room.' },
  { id: 'calm', name: 'Calm tone', desc: 'A slow, warm drone that takes its time.' },
  { id: 'white', name: 'White noise', desc: 'Bright and even: the best at covering voices.' },
]);

// Sounds that may come as recordings from the installation's sounds folder.
export const RECORDED = Object.freeze(['rain', 'ocean', 'wind', 'fire', 'night', 'cafe', 'library', 'calm']);

export const nameOf = (id) => (SOUND_MENU.find((s) => s.id === id) || { name: id }).name;

// The sound to stop before `id` starts: the first playing one in the
// menu's order once the most already play, else none.
export function evicted(playing, id) {
  if (playing.includes(id) || playing.length < MAX_PLAYING) return null;
  return SOUND_MENU.map((s) => s.id).find((s) => playing.includes(s)) || null;
}

// The fade choice shown for the minutes left: the nearest length, or Off.
export function fadeChoice(minutesLeft) {
  if (!(minutesLeft > 0)) return 0;
  return FADE_CHOICES.slice(1).reduce((best, m) => (Math.abs(m - minutesLeft) < Math.abs(best - minutesLeft) ? m : best));
}

// The master gain at `at` seconds for a fade ending at `end` (both on the
// audio clock): full until 30 s before the end, then a straight line to silence.
export function fadeGainAt(at, end) {
  const from = end - 30;
  if (at <= from) return 1;
  if (at >= end) return 0;
  return (end - at) / 30;
}
