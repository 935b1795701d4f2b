// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  accountFilterText,
  categoryNeedsReload,
  dateFrom,
  defaultFilters,
  filterOnClient,
  shownLine,
  exportUrl,
  statsQuery,
  statsWithout,
  transactionQuery
} from './transaction-filters';

const now = new Date(2025, 2, 15, 12, 0); // 15 March 2025, local noon

describe('transaction list query', () => {
  it('starts from the defaults, with filter=all switching the review mode', () => {
    expect(defaultFilters(null)).toEqual({ mode: 'unreviewed', search: '', period: '90', direction: 'all', category: 'any' });
    expect(defaultFilters('all').mode).toBe('all');
    expect(defaultFilters('all', 'ohne')).toEqual({ mode: 'all', search: '', period: 'all', direction: 'all', category: 'uncategorized' });
    expect(defaultFilters('all', null, 'alle').period).toBe('all');
  });

  it('puts every parameter in its fixed order', () => {
    const filters = { ...defaultFilters(null), search: '  Strom & Gas ', period: '30' as const, category: '7' };
    expect(transactionQuery(filters, [3, 1, 2], now)).toBe(
      'reviewed=false&q=Strom+%26+Gas&date_from=2025-02-13&account_ids=3&account_ids=1&account_ids=2&category_id=7&limit=2000'
    );
  });

  it('leaves out blank search, period "all", review mode "all" and non-id category filters', () => {
    const filters = { mode: 'all' as const, search: '   ', period: 'all' as const, direction: 'in' as const, category: 'uncategorized' };
    expect(transactionQuery(filters, [], now)).toBe('limit=2000');
  });

  it('asks for the next page behind the last loaded row', () => {
    const filters = { ...defaultFilters('all'), period: 'all' as const };
    expect(transactionQuery(filters, [], now, { booking_date: '2024-11-30', id: 812 })).toBe(
      'limit=2000&before=2024-11-30%2C812'
    );
    // the first screen, then the rest of the page of rows behind it
    expect(transactionQuery(filters, [], now, undefined, 50)).toBe('limit=50');
    expect(transactionQuery(filters, [], now, { booking_date: '2024-11-30', id: 812 }, 1950)).toBe(
      'limit=1950&before=2024-11-30%2C812'
    );
  });

  it('gives the totals the same filter, with direction and "without category" added', () => {
    const filters = { ...defaultFilters(null), search: 'strom', direction: 'out' as const, category: 'uncategorized' };
    expect(statsQuery(filters, [4], now)).toBe(
      'reviewed=false&q=strom&date_from=2024-12-15&account_ids=4&direction=out&uncategorized=true'
    );
    expect(statsQuery({ ...filters, direction: 'all', category: '9' }, [], now)).toBe(
      'reviewed=false&q=strom&date_from=2024-12-15&category_id=9'
    );
  });

  it('exports the whole filter, including what the page filters itself, as CSV or xlsx', () => {
    const filters = { mode: 'all' as const, search: ' a&b ', period: 'all' as const, direction: 'in' as const, category: 'uncategorized' };
    expect(exportUrl('http://127.0.0.1:5', 'csv', filters, [2, 3], now)).toBe(
      'http://127.0.0.1:5/api/transactions/export?format=csv&q=a%26b&account_ids=2&account_ids=3&direction=in&uncategorized=true'
    );
    expect(exportUrl('', 'xlsx', defaultFilters(null), [], now)).toBe(
      '/api/transactions/export?format=xlsx&reviewed=false&date_from=2024-12-15'
    );
  });

  it.each([
    ['any', 'uncategorized', false],
    ['uncategorized', 'any', false],
    ['any', '7', true],
    ['7', 'uncategorized', true]
  ] as const)('category filter %s → %s reloads: %s', (before, after, reload) => {
    expect(categoryNeedsReload(before, after)).toBe(reload);
  });

  it('counts the period in local days and writes the UTC date', () => {
    const late = new Date(2025, 0, 31, 23, 30);
    const expected = new Date(2025, 0, 1, 23, 30).toISOString().slice(0, 10);
    expect(dateFrom(30, late)).toBe(expected);
  });
});

describe('client-side filters', () => {
  const list = [
    { id: 1, amount: 10, category_id: null },
    { id: 2, amount: -3.5, category_id: 4 },
    { id: 3, amount: 0, category_id: null }
  ].map((t) => ({ ...t, account_id: 1, booking_date: '2025-01-01', counterparty: null, purpose: null, related_tx_id: null, reviewed: false }));

  it.each([
    ['all', 'any', [1, 2, 3]],
    ['in', 'any', [1]],
    ['out', 'any', [2]],
    ['all', 'uncategorized', [1, 3]],
    ['all', '4', [1, 2, 3]]
  ] as const)('direction %s, category %s', (direction, category, ids) => {
    const filters = { ...defaultFilters(null), direction, category };
    expect(filterOnClient(list, filters).map((t) => t.id)).toEqual(ids);
  });
});

describe('account filter banner', () => {
  const accounts = [{ id: 1, label: 'Giro', iban: 'DE01' }, { id: 2, label: '', iban: 'DE02' }];
  it.each([
    [[1], 'Giro'],
    [[2], 'DE02'],
    [[9], 'Konto #9'],
    [[1, 2, 9], '3 Konten']
  ])('%j reads %s', (ids, text) => {
    expect(accountFilterText(ids, accounts)).toBe(text);
  });
});

describe('totals line', () => {
  it.each([
    [2000, 12345, 'Angezeigt: die neuesten 2.000 von 12.345 Buchungen'],
    [4000, 4001, 'Angezeigt: die neuesten 4.000 von 4.001 Buchungen'],
    [7, 7, null],
    [7, null, null]
  ] as const)('%s of %s', (shown, total, text) => {
    expect(shownLine(shown, total)).toBe(text);
  });
});

describe('totals after a booking leaves the list', () => {
  const stats = { count: 3, income: 100.1, expense: -20.05, transfer_count: 2, transfer_sum: 0 };
  const tx = (amount: number, related_tx_id: number | null = null) => ({
    id: 1, account_id: 1, booking_date: '2025-01-01', amount, counterparty: null, purpose: null, category_id: null,
    related_tx_id, reviewed: false
  });

  it.each([
    [tx(-0.05), { count: 2, income: 100.1, expense: -20, transfer_count: 2, transfer_sum: 0 }],
    [tx(0.1), { count: 2, income: 100, expense: -20.05, transfer_count: 2, transfer_sum: 0 }],
    [tx(0), { count: 2, income: 100.1, expense: -20.05, transfer_count: 2, transfer_sum: 0 }],
    [tx(-500, 9), { count: 2, income: 100.1, expense: -20.05, transfer_count: 1, transfer_sum: 500 }]
  ])('%o', (booking, expected) => {
    expect(statsWithout(stats, booking)).toEqual(expected);
  });
});
