import { describe, expect, it } from 'vitest';
import {
  appPinRequired,
  bankIsoDate,
  formatPlanDate,
  ibanDisplay,
  protocolText,
  sanitizeBankText
} from './payments';

describe('protocol steps', () => {
  it('copies two steps as two blocks separated by one empty line', () => {
    const text = protocolText([
      { ts: '2026-03-01T10:00:00.123', step: 'A', detail: 'eins' },
      { ts: '2026-03-01T10:00:05', step: 'B', detail: 'zwei\ndrei' }
    ]);
    expect(text).toBe('2026-03-01T10:00:00 [A]\neins\n\n2026-03-01T10:00:05 [B]\nzwei\ndrei');
  });
});

describe('transfer display rules', () => {
  it('asks for the app PIN below the threshold, for an empty amount, never for unreadable ones', () => {
    expect(appPinRequired('29,99', 30)).toBe(true);
    expect(appPinRequired('30', 30)).toBe(false);
    expect(appPinRequired('', 30)).toBe(true);
    expect(appPinRequired('zehn', 30)).toBe(false);
    // German grouping is read, not turned into NaN
    expect(appPinRequired('1.250,50', 30)).toBe(false);
    expect(appPinRequired('1.250,50', 2000)).toBe(true);
    expect(appPinRequired('12.50', 30)).toBe(true);
  });

  it('groups IBANs in fours without a trailing blank', () => {
    expect(ibanDisplay(' de89 370400440532013000 ')).toBe('de89 3704 0044 0532 0130 00');
    expect(ibanDisplay('DE8937040044')).toBe('DE89 3704 0044');
  });

  it('counts execution dates from the bank\'s today (German time), whatever the computer\'s zone', () => {
    const cases: [string, number, string][] = [
      ['2026-12-15T22:59:59Z', 1, '2026-12-16'], // 23:59 in Berlin
      ['2026-12-15T23:00:00Z', 1, '2026-12-17'], // already the 16th in Berlin, still the 15th in UTC
      ['2026-06-30T22:30:00Z', 0, '2026-07-01'], // summer time: two hours ahead
      ['2026-12-31T23:30:00Z', 1, '2027-01-02'], // a new year in Berlin only
      ['2028-02-28T12:00:00Z', 1, '2028-02-29'],
      ['2026-12-16T10:00:00Z', 364, '2027-12-15']
    ];
    for (const [now, days, expected] of cases) expect(bankIsoDate(days, new Date(now)), now).toBe(expected);
  });

  it('shows plan dates', () => {
    expect(formatPlanDate('2026-04-15')).toBe('15.04.2026');
    expect(formatPlanDate(null)).toBe('—');
  });
});

describe('the bank text of the payee check', () => {
  it('keeps line breaks and emphasis and drops active content', () => {
    const html = sanitizeBankText(
      'Name <b>weicht ab</b><br>Bitte prüfen<script>alert(1)</script><img src=x onerror="alert(2)"><a href="javascript:x" onclick="y">Link</a><i style="color:red">kursiv</i>'
    );
    expect(html).toBe('Name <b>weicht ab</b><br>Bitte prüfenLink<i>kursiv</i>');
  });
});
