// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { dayChoices, dayText, keepDayValid, rhythmChoices, rhythmLine, rhythmText } from './standing-order-rhythm';

describe('standing order rhythms', () => {
  it.each([
    ['monthly', null, 'monatlich'],
    ['monthly', 2, 'alle 2 Monate'],
    ['monthly', 4, 'alle 4 Monate'],
    ['monthly', 12, 'jährlich'],
    ['monthly', 24, 'alle 2 Jahre'],
    ['quarterly', null, 'vierteljährlich'],
    ['semiannual', 1, 'halbjährlich'],
    ['yearly', null, 'jährlich'],
    ['weekly', null, 'wöchentlich'],
    ['weekly', 3, 'alle 3 Wochen'],
    ['biweekly', null, 'alle 14 Tage'],
    ['fortnightly', null, 'fortnightly']
  ])('%s every %s reads %j', (frequency, interval, text) => expect(rhythmText(frequency, interval)).toBe(text));

  it('offers every rhythm the bank knows, and an order its own one beside them', () => {
    expect(rhythmChoices().map((r) => r.label)).toEqual([
      'monatlich', 'alle 2 Monate', 'vierteljährlich', 'halbjährlich', 'jährlich', 'wöchentlich', 'alle 14 Tage'
    ]);
    expect(rhythmChoices('monthly', 2)).toHaveLength(7);
    expect(rhythmChoices('monthly', 4).at(-1)).toEqual({ key: 'monthly:4', frequency: 'monthly', interval: 4, label: 'alle 4 Monate' });
  });

  it('offers weekdays for weekly rhythms, else the days 1 to 30 and the month end', () => {
    expect(dayChoices('biweekly').map((d) => d.label)).toEqual([
      'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag', 'Sonntag'
    ]);
    const monthly = dayChoices('quarterly');
    expect(monthly).toHaveLength(31);
    expect(monthly.at(-2)).toEqual({ value: 30, label: '30.' });
    expect(monthly.at(-1)).toEqual({ value: 99, label: 'Monatsende' });
  });

  it('names the execution day', () => {
    expect(dayText({ frequency: 'monthly', day_of_month: 15, day_of_week: null })).toBe('am 15.');
    expect(dayText({ frequency: 'monthly', day_of_month: 99, day_of_week: null })).toBe('am Monatsende');
    expect(dayText({ frequency: 'weekly', day_of_month: null, day_of_week: 1 })).toBe('montags');
    expect(dayText({ frequency: 'monthly', day_of_month: null, day_of_week: null })).toBe('');
  });

  it('keeps a day the new rhythm has and falls back to the 1st where it lacks it', () => {
    const choices = rhythmChoices();
    const monthEnd = { rhythm: 'monthly', execution_day: 99 };
    keepDayValid(monthEnd, choices);
    expect(monthEnd.execution_day).toBe(99);
    const toWeekly = { rhythm: 'weekly', execution_day: 15 };
    keepDayValid(toWeekly, choices);
    expect(toWeekly.execution_day).toBe(1);
  });

  it('says the rhythm with its day in one line', () => {
    const choices = rhythmChoices('monthly', 4);
    expect(rhythmLine('monthly:4', 99, choices)).toBe('alle 4 Monate am Monatsende');
    expect(rhythmLine('biweekly', 1, choices)).toBe('alle 14 Tage am Montag');
  });
});
