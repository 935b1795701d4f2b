// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { addDays, readDate } from './date-input';

describe('typed dates', () => {
  it.each([
    ['16.12.2026', '2026-12-16'],
    ['1.2.2027', '2027-02-01'],
    ['16.12.26', '2026-12-16'],
    ['16122026', '2026-12-16'],
    ['161226', '2026-12-16'],
    [' 2026-12-16 ', '2026-12-16'],
    ['29.02.2028', '2028-02-29']
  ])('reads %j as %s', (text, iso) => expect(readDate(text)).toEqual({ ok: true, iso }));

  it.each([
    ['', 'Datum bitte als TT.MM.JJJJ eingeben'],
    ['16.12', 'Datum bitte als TT.MM.JJJJ eingeben'],
    ['12/16/2026', 'Datum bitte als TT.MM.JJJJ eingeben'],
    ['31.02.2026', 'Dieses Datum gibt es nicht: 31.02.2026'],
    ['29.02.2027', 'Dieses Datum gibt es nicht: 29.02.2027'],
    ['01.01.0001', 'Dieses Datum gibt es nicht: 01.01.0001']
  ])('refuses %j: %s', (text, reason) => expect(readDate(text)).toEqual({ ok: false, reason }));

  it('keeps to the bounds and names them in German form', () => {
    expect(readDate('15.12.2026', '2026-12-16')).toEqual({ ok: false, reason: 'Datum frühestens 16.12.2026' });
    expect(readDate('16.12.2026', '2026-12-16', '2027-12-15').ok).toBe(true);
    expect(readDate('16.12.2027', undefined, '2027-12-15')).toEqual({ ok: false, reason: 'Datum spätestens 15.12.2027' });
  });

  it('counts days over month and year ends', () => {
    expect(addDays('2026-12-31', 1)).toBe('2027-01-01');
    expect(addDays('2026-03-01', -1)).toBe('2026-02-28');
  });
});
