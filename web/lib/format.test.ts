// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { amountClass, balanceClass, costEuro, formatDate, formatEuro } from './format';

const nbsp = '\u00a0';

describe('display rules', () => {
  it.each([
    [1234.56, `1.234,56${nbsp}€`],
    ['-1234.5', `-1.234,50${nbsp}€`],
    [0, `0,00${nbsp}€`],
    ['1000000', `1.000.000,00${nbsp}€`],
    [0.005, `0,01${nbsp}€`],
    [-0, `0,00${nbsp}€`],
    [-0.004, `0,00${nbsp}€`],
    [-0.005, `-0,01${nbsp}€`],
    [null, `0,00${nbsp}€`]
  ])('formats %j as euro', (value, text) => {
    expect(formatEuro(value)).toBe(text);
  });

  it('shows a cost with a minus sign, but nothing to pay without one', () => {
    expect(costEuro(64.9)).toBe(`\u221264,90${nbsp}€`);
    expect(costEuro('1250')).toBe(`\u22121.250,00${nbsp}€`);
    expect(costEuro(0)).toBe(`0,00${nbsp}€`);
    expect(costEuro(0.001)).toBe(`0,00${nbsp}€`);
  });

  it('reorders dates without a time zone', () => {
    expect(formatDate('2024-03-07')).toBe('07.03.2024');
    expect(formatDate('2024-12-31')).toBe('31.12.2024');
    expect(formatDate('')).toBe('');
  });

  it('colours amounts', () => {
    expect([amountClass(1), amountClass(0), amountClass('-2')]).toEqual(['amount-pos', 'amount-neg', 'amount-neg']);
    expect([balanceClass('3.10'), balanceClass(0), balanceClass(-1)]).toEqual(['amount-pos', '', 'amount-neg']);
  });
});

describe('euro text beside Intl', () => {
  it('reads as the currency format of Intl for every amount a list shows', () => {
    const intl = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR', minimumFractionDigits: 2, maximumFractionDigits: 2 });
    for (const value of [0, 0.01, -0.01, 12.5, -1234.56, 99999.995, 1234567.89, -7000000, '4711.1', 0.004]) {
      expect(formatEuro(value)).toBe(intl.format(Number(value)));
    }
  });
});
