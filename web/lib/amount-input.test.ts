// @vitest-environment node
import { describe, expect, it } from 'vitest';
import cases from './amount-cases.json';
import { amountFieldText, backendAmountDisplay, readAmount, readSignedAmount, typedAmountDisplay } from './amount-input';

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
    [-1250.5, '-1.250,50'],
    [-0.001, '0,00'],
    ['12,50', '12,50'],
    ['1.250', '1.250,00'],
    ['zwölf', 'zwölf'],
    [null, '']
  ])('field starts with %j as %j', (value, text) => expect(amountFieldText(value)).toBe(text));
});

describe('signed amounts of the financial plan', () => {
  it.each([
    ['-12,99', -12.99],
    ['\u22121.250', -1250],
    ['700', 700],
    ['-0', 0]
  ])('reads %j as %d', (text, value) => expect(readSignedAmount(text)).toMatchObject({ ok: true, value }));

  it('refuses a second sign and what the amount reader refuses', () => {
    expect(readSignedAmount('--5')).toEqual({ ok: false, reason: 'Betrag ohne Vorzeichen eingeben' });
    expect(readSignedAmount('-12,345')).toEqual({ ok: false, reason: 'Betrag darf höchstens zwei Nachkommastellen haben' });
    expect(readSignedAmount('')).toEqual({ ok: false, reason: 'Betrag fehlt' });
  });
});
