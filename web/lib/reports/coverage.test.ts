// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { coveredAccounts, toggledSelection, yearOptions } from './coverage';

const accounts = [
  { id: 1, label: 'Girokonto', scope: 'business' },
  { id: 2, label: 'Tagesgeld', scope: 'private' },
  { id: 3, label: 'Kreditkarte', scope: 'business' }
];

describe('accounts a statistics view covers', () => {
  it.each([
    [[], 'both', [1, 2, 3]],
    [[], 'business', [1, 3]],
    [[1], 'both', [1]],
    [[1, 2], 'private', [2]],
    [[2], 'business', []]
  ])('selection %j with scope %s', (selected, scope, expected) => {
    expect(coveredAccounts(accounts, selected, scope).map((a) => a.id)).toEqual(expected);
  });
});

describe('year options', () => {
  it('offers the years with bookings and always the one shown', () => {
    expect(yearOptions([2019, 2023, 2026], 2026)).toEqual([2019, 2023, 2026]);
    expect(yearOptions([2019], 2026)).toEqual([2019, 2026]);
    expect(yearOptions([], 2026)).toEqual([2026]);
  });
});

describe('ticking accounts on the statistics screen', () => {
  const all = accounts;
  it('unticking one of all keeps the others, ticking the last missing one means all again', () => {
    expect(toggledSelection(all, all, 2)).toEqual([1, 3]);
    expect(toggledSelection([all[0], all[2]], all, 2)).toBeNull();
    expect(toggledSelection([all[0]], all, 3)).toEqual([1, 3]);
  });
  it('never unticks the last account', () => {
    expect(toggledSelection([all[0]], all, 1)).toBeUndefined();
  });
});
