// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstOfItem, intervalLabel, planTiles } from './finanzplan';
import { cashflowBreakdown, chartRows, cutLabel, plannedMovements, unreviewedClass, weekdayDay } from './overview';
import { dataPaths, downloadLinks, formatWholeEuro, monthAxisLabel, quarterOf } from './statistics';

const due = (id: number, amount: number, days_until: number) => ({ id, label: `P${id}`, amount, next_due: '2026-05-05', days_until, interval_days: 30 });

describe('overview', () => {
  it('charts the kinds in their order and counts a missing kind as 0', () => {
    const rows = [
      { kind: 'variable' as const, total: 20.1 },
      { kind: 'income' as const, total: 100.2 }
    ];
    expect(chartRows(rows).map((r) => [r.label, r.total])).toEqual([
      ['Einnahmen', 100.2],
      ['Variable Kosten', 20.1]
    ]);
    expect(cashflowBreakdown(rows)).toEqual({ income: 100.2, fixed: 0, variable: 20.1, net: 80.1 });
    expect(chartRows([])).toEqual([]);
  });

  it.each([
    ['2025-05-05', 'Mo 05.05.'],
    ['2026-03-01', 'So 01.03.'],
    ['2026-02-30', '2026-02-30'],
    ['morgen', 'morgen']
  ])('shows %s as %s', (iso, text) => {
    expect(weekdayDay(iso)).toBe(text);
  });

  it('cuts labels of 39 characters to 37 and "…"', () => {
    expect(cutLabel('x'.repeat(38))).toBe('x'.repeat(38));
    expect(cutLabel('y'.repeat(39))).toBe(`${'y'.repeat(37)}…`);
  });

  it('splits due dates and leaves out those of 0', () => {
    const planned = plannedMovements([due(1, -10.1, 1), due(2, 0, 2), due(3, 5, 3), due(4, -0.2, 4)]);
    expect([planned.expenses.map((d) => d.id), planned.incomes.map((d) => d.id)]).toEqual([[1, 4], [3]]);
    expect([planned.expenseSum, planned.incomeSum]).toEqual([-10.3, 5]);
  });

  it('colours the open count at 0, 20 and 21', () => {
    expect([unreviewedClass(0), unreviewedClass(20), unreviewedClass(21)]).toEqual(['amount-pos', '', 'amount-neg']);
  });
});

describe('statistics', () => {
  it('sends scope only when not both and one account_ids per selected account', () => {
    const choices = { scope: 'both' as const, direction: 'out' as const, year: 2026, historyDays: 180 };
    expect(dataPaths(choices, [])).toEqual({
      monthly: '/reports/monthly-summary?year=2026',
      categories: '/reports/category-breakdown?direction=out',
      matrix: '/reports/year-matrix?year=2026&direction=out',
      history: '/reports/balance-history?days=180'
    });
    expect(dataPaths({ ...choices, scope: 'private', direction: 'in' }, [7, 3]).matrix).toBe(
      '/reports/year-matrix?scope=private&account_ids=7&account_ids=3&year=2026&direction=in'
    );
  });

  it('builds the download links after year, scope, month and quarter', () => {
    expect(downloadLinks('http://127.0.0.1:9', 2026, 'both', 3, 2)).toEqual([
      { label: '⬇ DATEV-CSV', href: 'http://127.0.0.1:9/api/export/datev?year=2026&scope=both' },
      { label: '⬇ Jahres-PDF', href: 'http://127.0.0.1:9/api/reports/pdf/yearly?year=2026' },
      { label: '⬇ Q2-PDF', href: 'http://127.0.0.1:9/api/reports/pdf/quarterly?year=2026&quarter=2' },
      { label: '⬇ Mär-PDF', href: 'http://127.0.0.1:9/api/reports/pdf/monthly?year=2026&month=3' }
    ]);
    expect(downloadLinks('', 2025, 'business', 12, 4).map((l) => l.href)).toEqual([
      '/api/export/datev?year=2025&scope=business',
      '/api/reports/pdf/yearly?year=2025&scope=business',
      '/api/reports/pdf/quarterly?year=2025&quarter=4&scope=business',
      '/api/reports/pdf/monthly?year=2025&month=12&scope=business'
    ]);
  });

  it('formats months, quarters and whole euros', () => {
    expect([monthAxisLabel('2026-03'), monthAxisLabel('März')]).toEqual(['03/26', 'März']);
    expect([1, 3, 4, 12].map(quarterOf)).toEqual([1, 1, 2, 4]);
    expect(formatWholeEuro(1234.5)).toBe('1.235\u00a0€');
  });
});

describe('financial plan', () => {
  it('labels intervals', () => {
    expect([30, 60, 90, 180, 365, 14].map(intervalLabel)).toEqual([
      'monatlich',
      'alle 2 Mon.',
      'quartalsweise',
      'halbjährlich',
      'jährlich',
      'alle 14 Tage'
    ]);
  });

  it('sums the tiles over 30 days and marks the first entry of each item', () => {
    const list = [due(1, -100, 2), due(2, 250.5, 10), due(1, -100, 30), due(3, 999, 31)];
    expect(planTiles(list)).toEqual({ income: 250.5, expense: -200, balance: 50.5 });
    expect(firstOfItem([due(1, -1, 1), due(2, 1, 2), due(1, -1, 31), due(1, -1, 61)])).toEqual([true, true, false, false]);
  });
});
