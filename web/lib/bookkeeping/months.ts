// Month groups and sums of the transaction list.
import { toAmount } from '../format';
import { sumAmounts } from './money';

export interface Totals {
  income: number;
  expense: number;
}

export interface MonthGroup<T> extends Totals {
  key: string;
  label: string;
  items: T[];
}

/**
 * Income: the sum of amounts above 0; expense: the (negative) sum of those below 0. A booking
 * paired as an internal transfer is neither: it only moves money between one's own accounts.
 */
export function totalsOf(items: { amount: unknown; related_tx_id?: number | null }[]): Totals {
  const amounts = items.filter((t) => t.related_tx_id == null).map((t) => toAmount(t.amount));
  return { income: sumAmounts(amounts.filter((a) => a > 0)), expense: sumAmounts(amounts.filter((a) => a < 0)) };
}

// The German month names, written out: the list's first paint needs no Intl (see number-text.ts).
const MONTHS = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September', 'Oktober', 'November', 'Dezember'];

/** "2025-03" → "März 2025" */
export function monthLabel(key: string): string {
  const [year, month] = key.split('-').map(Number);
  return `${MONTHS[month - 1]} ${year}`;
}

/** Newest month first; rows keep the order in which they came. */
export function groupByMonth<T extends { booking_date: string; amount: unknown }>(items: T[]): MonthGroup<T>[] {
  const byKey = new Map<string, T[]>();
  for (const item of items) {
    const key = item.booking_date.slice(0, 7);
    const members = byKey.get(key);
    if (members) members.push(item);
    else byKey.set(key, [item]);
  }
  return [...byKey.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([key, members]) => ({ key, label: monthLabel(key), items: members, ...totalsOf(members) }));
}
