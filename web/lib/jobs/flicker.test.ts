// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clamp, FLICKER_SPEED, frameBars, frameIndexAt } from './flicker';

describe('flicker code', () => {
  it('shows a frame as five bars, clock first', () => {
    expect(frameBars('10110')).toEqual([true, false, true, true, false]);
    expect(frameBars('1')).toEqual([true, false, false, false, false]);
  });

  it('steps through the frames at the chosen speed and starts again', () => {
    expect([0, 49, 50, 99, 100, 150].map((ms) => frameIndexAt(ms, 20, 3))).toEqual([0, 0, 1, 1, 2, 0]);
    expect(frameIndexAt(1000, 5, 7)).toBe(5);
    expect(frameIndexAt(-10, 20, 3)).toBe(0);
  });

  it('keeps speed within what the devices read', () => {
    expect(clamp(FLICKER_SPEED.max + FLICKER_SPEED.step, FLICKER_SPEED)).toBe(FLICKER_SPEED.max);
    expect(clamp(0, FLICKER_SPEED)).toBe(FLICKER_SPEED.min);
  });
});
