// The chipTAN flicker code as banks show it: five bars (the clock, then four data bits) that
// change several times a second; the user holds the TAN generator against them. Size and
// speed can be changed, as the banks' own pages allow, since devices read differently.

export const FLICKER_SPEED = { min: 5, max: 40, step: 5, initial: 20 }; // frames per second
export const FLICKER_WIDTH = { min: 160, max: 480, step: 40, initial: 280 }; // pixels

export function clamp(value: number, limits: { min: number; max: number }): number {
  return Math.min(limits.max, Math.max(limits.min, value));
}

/** One frame ("10110") as the five bars, light for 1. */
export function frameBars(frame: string): boolean[] {
  return Array.from(frame.padEnd(5, '0').slice(0, 5), (bit) => bit === '1');
}

/** The frame to show `elapsedMs` after the start, going round the code again and again. */
export function frameIndexAt(elapsedMs: number, framesPerSecond: number, count: number): number {
  if (count <= 0) return 0;
  return Math.floor((Math.max(0, elapsedMs) * framesPerSecond) / 1000) % count;
}
