import { describe, expect, it } from 'vitest';
import { accountFilterText, dateFrom, defaultFilters, filterOnClient, transactionQuery } from './transaction-filters';

const now = new Date(2025, 2, 15, 12, 0); // 15 March 2025, local noon

describe('transaction list query', () => {
  it('starts from the defaults, with filter=all switching the review mode', () => {
    expect(defaultFilters(null)).toEqual({ mode: 'unreviewed', search: '', period: '90', direction: 'all', category: 'any' });
    expect(defaultFilters('all').mode).toBe('all');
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

  it('counts the period in local days and writes the UTC date', () => {
    const late = new Date(2025, 0, 31, 23, 30);
    const expected = new Date(2025, 0, 1, 23, 30).toISOString().slice(0, 10);
    expect(dateFrom(30, late)).toBe(expected);
  });
});

describe('client-side filters', () => {
  const list = [
    { id: 1, amount: 10, category_id: null },
    { id: 2, amount: '-3.5', category_id: 4 },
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
