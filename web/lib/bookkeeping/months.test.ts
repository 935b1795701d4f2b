// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { groupByMonth, monthLabel, totalsOf } from './months';

const tx = (id: number, booking_date: string, amount: number | string) => ({ id, booking_date, amount });

describe('month groups', () => {
  it('groups newest month first, keeps row order and sums per month', () => {
    const list = [
      tx(1, '2025-03-31', '100.10'),
      tx(2, '2025-01-05', -5),
      tx(3, '2025-03-01', -20.05),
      tx(4, '2024-12-24', 0),
      tx(5, '2025-03-15', 0.2)
    ];
    const groups = groupByMonth(list);
    expect(groups.map((g) => [g.key, g.label, g.items.map((t) => t.id), g.income, g.expense])).toEqual([
      ['2025-03', 'März 2025', [1, 3, 5], 100.3, -20.05],
      ['2025-01', 'Januar 2025', [2], 0, -5],
      ['2024-12', 'Dezember 2024', [4], 0, 0]
    ]);
  });

  it('sums in cents without drift and leaves 0 out of both sides', () => {
    const many = Array.from({ length: 1000 }, (_, i) => tx(i, '2025-02-01', i % 2 ? '0.10' : '-0.10'));
    expect(totalsOf(many)).toEqual({ income: 50, expense: -50 });
    expect(totalsOf([tx(1, '2025-02-01', 0)])).toEqual({ income: 0, expense: 0 });
  });

  it('leaves internal transfers out of income and expense', () => {
    const transfer = { ...tx(2, '2025-02-01', -500), related_tx_id: 3 };
    expect(totalsOf([tx(1, '2025-02-01', 20), transfer, { ...tx(4, '2025-02-01', -7), related_tx_id: null }])).toEqual({
      income: 20,
      expense: -7
    });
  });

  it('labels months in German', () => {
    expect(monthLabel('2025-05')).toBe('Mai 2025');
    const intl = new Intl.DateTimeFormat('de-DE', { month: 'long', year: 'numeric' });
    for (let month = 1; month <= 12; month++) {
      expect(monthLabel(`2026-${String(month).padStart(2, '0')}`)).toBe(intl.format(new Date(2026, month - 1, 1)));
    }
  });
});
