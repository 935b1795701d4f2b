// @vitest-environment node
import { describe, expect, it } from 'vitest';
import cases from './amount-cases.json';
import { amountFieldText, backendAmountDisplay, readAmount, typedAmountDisplay } from './amount-input';

describe('amount reader (the table the backend tests too)', () => {
  it.each(cases.read)('reads %j as %s', (text, canonical) => {
    expect(readAmount(text)).toEqual({ ok: true, value: Number(canonical), canonical });
  });

  it.each(cases.refused)('refuses %j: %s', (text, reason) => {
    expect(readAmount(text)).toEqual({ ok: false, reason });
  });
});

describe('amounts shown and prefilled', () => {
  it.each([
    ['2500', '2.500,00 EUR'],
    ['1.250', '1.250,00 EUR'],
    ['12.5', '12,50 EUR'],
    ['1234567,8', '1.234.567,80 EUR'],
    ['zehn', 'zehn'],
    ['', '']
  ])('typed %j is reviewed as %j', (text, shown) => expect(typedAmountDisplay(text)).toBe(shown));

  it.each([
    ['1250.00', '1.250,00 EUR'],
    [1250.5, '1.250,50 EUR'],
    ['12.5', '12,50 EUR'],
    [-0, '0,00 EUR'],
    ['', '']
  ])('backend amount %j shows as %j', (value, shown) => expect(backendAmountDisplay(value)).toBe(shown));

  it.each([
    ['12.50', '12,50'],
    ['1250.50', '1.250,50'],
    [250.5, '250,50'],
    ['12,50', '12,50'],
    ['1.250', '1.250,00'],
    ['zwölf', 'zwölf'],
    [null, '']
  ])('field starts with %j as %j', (value, text) => expect(amountFieldText(value)).toBe(text));
});
