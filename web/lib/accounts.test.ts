// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { groupAccounts, reorderedIds, totalOf } from './accounts';

function account(id: number, bank_id: number, sort_order: number, balance: number, include_in_total = true) {
  return { id, bank_id, sort_order, balance, include_in_total, label: `K${id}` };
}

const accounts = [
  account(1, 10, 2, 100.1),
  account(2, 10, 1, -50.05),
  account(3, 20, 1, 0.2, false),
  account(4, 20, 0, 0.1),
  account(5, 99, 0, 7)
];
const banks = [
  { id: 20, name: 'Zweite' },
  { id: 10, name: 'Erste' },
  { id: 30, name: 'Leer' }
];

describe('account grouping', () => {
  it('groups in bank order, sorts by sort_order and leaves empty banks out', () => {
    const groups = groupAccounts(accounts, banks);
    expect(groups.map((g) => [g.bank.name, g.accounts.map((a) => a.id), g.subtotal])).toEqual([
      ['Zweite', [4, 3], 0.1],
      ['Erste', [2, 1], 50.05]
    ]);
  });

  it('sums every included account exactly', () => {
    expect(totalOf(accounts)).toBe(57.15);
  });

  it('swaps an account with its neighbour inside its bank', () => {
    expect(reorderedIds(accounts, 1, -1)).toEqual([1, 2]);
    expect(reorderedIds(accounts, 2, -1)).toBeNull();
    expect(reorderedIds(accounts, 4, 1)).toEqual([3, 4]);
    expect(reorderedIds(accounts, 3, 1)).toBeNull();
  });
});
