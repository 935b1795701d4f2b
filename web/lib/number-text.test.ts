// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decimalText } from './number-text';

const intl = (digits: number) => new Intl.NumberFormat('de-DE', { minimumFractionDigits: digits, maximumFractionDigits: digits });

describe('German number text without Intl', () => {
  it.each([
    [1234.56, 2, '1.234,56'],
    [-1234.5, 2, '-1.234,50'],
    [1000000, 0, '1.000.000'],
    [999.995, 2, '1.000,00'],
    [1.005, 2, '1,01'],
    [-0.001, 2, '-0,00'],
    [-0, 0, '-0'],
    [1e-7, 2, '0,00'],
    [-1e-7, 2, '-0,00'],
    [0.5, 0, '1'],
    [2.5, 0, '3'],
    [-2.5, 0, '-3']
  ] as const)('%s with %s decimals reads "%s"', (value, digits, text) => {
    expect(decimalText(value, digits)).toBe(text);
    expect(decimalText(value, digits)).toBe(intl(digits).format(value));
  });

  it('reads as Intl does for cents, half cents and large or odd numbers', () => {
    const values = [NaN, Infinity, -Infinity, 1e15, -2.5e16, 1e21, 123456789012.34, Number.MAX_SAFE_INTEGER];
    // a deterministic spread: whole cents, half cents and thirds across many magnitudes
    for (let i = 0; i < 5000; i++) {
      const magnitude = 10 ** (i % 12);
      const base = ((i * 7919) % 100000) / 100;
      values.push(base * magnitude, -base * magnitude, base + 0.005, -(base + 0.005), base / 3, (i * 1.001) % 997);
    }
    for (const digits of [0, 2] as const) {
      const format = intl(digits);
      for (const value of values) expect(decimalText(value, digits), String(value)).toBe(format.format(value));
    }
  });
});
