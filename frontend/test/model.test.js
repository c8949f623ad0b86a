// The page's small models: a screen following them is drawn again on each
// change while it is showing, and not otherwise.
import { describe, expect, it } from 'vitest';
import { createModel, redrawOn } from '../model.js';

describe('a screen following models', () => {
  it('is drawn again on a change of any of them, only while it shows and once it has named its redraw', () => {
    const a = createModel(1);
    const b = createModel('x');
    let showing = true;
    const drawn = [];
    const follow = redrawOn([a, b], () => showing);
    a.set(2);
    expect(drawn).toEqual([]);
    follow(() => drawn.push([a.get(), b.get()]));
    a.set(3);
    b.set('y');
    b.set('y');
    showing = false;
    a.set(4);
    expect(drawn).toEqual([[3, 'x'], [3, 'y']]);
  });
});
