// The financial plan's interval labels, tiles and the marks of its due-date list.
import type { components } from '../api-types';
import { toAmount } from '../format';
import type { DueDate } from './overview';

export type RecurringItem = components['schemas']['RecurringOut'];

/** A detected pattern, and whether the user keeps it for the import. */
export type Candidate = components['schemas']['Candidate'] & { selected: boolean };
export type DetectedRecurring = components['schemas']['Detected'];
export type RecurringCreated = components['schemas']['Created'];

/** The intervals the form offers, with their labels in the form and in the lists. */
export const INTERVALS: { days: number; form: string; list: string }[] = [
  { days: 30, form: 'monatlich', list: 'monatlich' },
  { days: 60, form: 'alle 2 Monate', list: 'alle 2 Mon.' },
  { days: 90, form: 'quartalsweise', list: 'quartalsweise' },
  { days: 180, form: 'halbjährlich', list: 'halbjährlich' },
  { days: 365, form: 'jährlich', list: 'jährlich' }
];

export function intervalLabel(days: number): string {
  return INTERVALS.find((i) => i.days === days)?.list ?? `alle ${days} Tage`;
}

/** The three tiles over the due dates of the next 30 days. */
export function planTiles(dueDates: DueDate[]): { income: number; expense: number; balance: number } {
  let income = 0;
  let expense = 0;
  for (const due of dueDates) {
    if (due.days_until > 30) continue;
    const cents = Math.round(toAmount(due.amount) * 100);
    if (cents > 0) income += cents;
    else expense += cents;
  }
  return { income: income / 100, expense: expense / 100, balance: (income + expense) / 100 };
}

/** For each entry: is it the first one of its recurring item in the list? */
export function firstOfItem(dueDates: DueDate[]): boolean[] {
  const seen = new Set<number>();
  return dueDates.map((due) => {
    const first = !seen.has(due.id);
    seen.add(due.id);
    return first;
  });
}

/** Today as the UTC calendar date of the current moment, YYYY-MM-DD. */
export function todayUtc(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}
