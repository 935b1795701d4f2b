// The transaction list's filters: what goes to the backend and what is filtered here.
import { toAmount } from '../format';
import { decimalText } from '../number-text';
import type { components } from '../api-types';
import type { Transaction } from './types';

export type ReviewMode = 'unreviewed' | 'all';
export type Period = '30' | '90' | '365' | 'all';
export type DirectionFilter = 'all' | 'in' | 'out';
/** 'any', 'uncategorized' or a category id as text. */
export type CategoryFilter = string;

export interface ListFilters {
  mode: ReviewMode;
  search: string;
  period: Period;
  direction: DirectionFilter;
  category: CategoryFilter;
}

export const LIST_LIMIT = 2000;
/** Rows asked for first: more than a tall window shows, so the screen is full at once. */
export const FIRST_SCREEN_ROWS = 50;

export const PERIODS: { value: Period; label: string }[] = [
  { value: '30', label: '30 Tage' },
  { value: '90', label: '90 Tage' },
  { value: '365', label: '1 Jahr' },
  { value: 'all', label: 'Alle' }
];

export const DIRECTIONS: { value: DirectionFilter; label: string }[] = [
  { value: 'all', label: 'Ein- + Ausgang' },
  { value: 'in', label: 'Nur Eingang' },
  { value: 'out', label: 'Nur Ausgang' }
];

/**
 * The filters a visit starts with. `kategorie=ohne` (the DATEV summary's link) shows every
 * booking without category, of any age; `zeitraum=alle` every booking of any age (after an
 * import of older statements).
 */
export function defaultFilters(
  filterParam: string | null,
  categoryParam: string | null = null,
  periodParam: string | null = null
): ListFilters {
  const uncategorised = categoryParam === 'ohne';
  return {
    mode: filterParam === 'all' ? 'all' : 'unreviewed',
    search: '',
    period: uncategorised || periodParam === 'alle' ? 'all' : '90',
    direction: 'all',
    category: uncategorised ? 'uncategorized' : 'any'
  };
}

/** The filters of a visit opened at an address with these query parameters. */
export function filtersFromAddress(params: URLSearchParams): ListFilters {
  return defaultFilters(params.get('filter'), params.get('kategorie'), params.get('zeitraum'));
}

/** Today minus the period in local calendar days, written as the UTC date. */
export function dateFrom(days: number, now: Date): string {
  const then = new Date(now);
  then.setDate(then.getDate() - days);
  return then.toISOString().slice(0, 10);
}

function serverParams(filters: ListFilters, accountIds: number[], now: Date): URLSearchParams {
  const params = new URLSearchParams();
  if (filters.mode === 'unreviewed') params.append('reviewed', 'false');
  const q = filters.search.trim();
  if (q) params.append('q', q);
  if (filters.period !== 'all') params.append('date_from', dateFrom(Number(filters.period), now));
  for (const id of accountIds) params.append('account_ids', String(id));
  if (/^\d+$/.test(filters.category)) params.append('category_id', filters.category);
  return params;
}

/**
 * The query of GET /transactions, its parameters in a fixed order. `after` is the last row
 * already loaded: the next page starts behind it (newest first, by date and then id).
 */
export function transactionQuery(
  filters: ListFilters,
  accountIds: number[],
  now: Date,
  after?: { booking_date: string; id: number },
  limit = LIST_LIMIT
): string {
  const params = serverParams(filters, accountIds, now);
  params.append('limit', String(limit));
  if (after) params.append('before', `${after.booking_date},${after.id}`);
  return params.toString();
}

/** The list's first request: the rows that fill the screen, before the rest of the page of rows. */
export function firstScreenPath(filters: ListFilters, accountIds: number[], now: Date): string {
  return `/transactions?${transactionQuery(filters, accountIds, now, undefined, FIRST_SCREEN_ROWS)}`;
}

/** The query of GET /transactions/stats: the list's filter together with those applied on the page. */
export function statsQuery(filters: ListFilters, accountIds: number[], now: Date): string {
  const params = serverParams(filters, accountIds, now);
  if (filters.direction !== 'all') params.append('direction', filters.direction);
  if (filters.category === 'uncategorized') params.append('uncategorized', 'true');
  return params.toString();
}

/**
 * The download address of every booking the filter matches, as "csv" or "xlsx": the same
 * filter as the totals, so the file holds what the summary counts, not only the loaded rows.
 */
export function exportUrl(base: string, format: 'csv' | 'xlsx', filters: ListFilters, accountIds: number[], now: Date): string {
  const params = new URLSearchParams([['format', format]]);
  for (const [name, value] of new URLSearchParams(statsQuery(filters, accountIds, now))) params.append(name, value);
  return `${base}/api/transactions/export?${params}`;
}

/** True when a change between the two category filters needs the list from the backend again. */
export function categoryNeedsReload(before: CategoryFilter, after: CategoryFilter): boolean {
  const onServer = (value: CategoryFilter) => /^\d+$/.test(value);
  return onServer(before) || onServer(after);
}

/** Counts and sums of the whole filter, as GET /transactions/stats answers. */
export type ListStats = components['schemas']['ListStats'];

/**
 * The totals once a booking has left the filtered set (reviewed in "Zu kontieren"), until the
 * backend's own answer arrives: one fewer, and its amount out of its sum.
 */
export function statsWithout(stats: ListStats, tx: Pick<Transaction, 'amount' | 'related_tx_id'>): ListStats {
  const cents = (v: number) => Math.round(toAmount(v) * 100);
  const amount = cents(tx.amount);
  const next = { ...stats, count: Math.max(0, stats.count - 1) };
  if (tx.related_tx_id != null) {
    next.transfer_count = Math.max(0, stats.transfer_count - 1);
    next.transfer_sum = (cents(stats.transfer_sum) - amount) / 100;
  } else if (amount > 0) {
    next.income = (cents(stats.income) - amount) / 100;
  } else if (amount < 0) {
    next.expense = (cents(stats.expense) - amount) / 100;
  }
  return next;
}


/** "Angezeigt: die neuesten 2.000 von 12.345 Buchungen", or null when every match is shown. */
export function shownLine(shown: number, total: number | null | undefined): string | null {
  if (total == null || shown >= total) return null;
  return `Angezeigt: die neuesten ${decimalText(shown, 0)} von ${decimalText(total, 0)} Buchungen`;
}

/** Direction and "without category" are filtered on the page; an amount of 0 passes neither direction. */
export function filterOnClient<T extends Pick<Transaction, 'amount' | 'category_id'>>(list: T[], filters: ListFilters): T[] {
  return list.filter((tx) => {
    const amount = toAmount(tx.amount);
    if (filters.direction === 'in' && !(amount > 0)) return false;
    if (filters.direction === 'out' && !(amount < 0)) return false;
    if (filters.category === 'uncategorized' && tx.category_id != null) return false;
    return true;
  });
}

/** "Konto-Filter:" text for the selected accounts. */
export function accountFilterText(
  accountIds: number[],
  accounts: { id: number; label?: string | null; iban?: string | null }[]
): string {
  if (accountIds.length !== 1) return `${accountIds.length} Konten`;
  const id = accountIds[0];
  const account = accounts.find((a) => a.id === id);
  return account?.label || account?.iban || `Konto #${id}`;
}
