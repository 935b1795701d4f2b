// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AccountSelection } from './account-selection.svelte';
import { BankSyncQueue } from './bank-sync-queue.svelte';

const bank = (bankId: number, autoStart = false) => ({ bankId, autoStart });

describe('BankSyncQueue', () => {
  it('drops duplicates and works the queue off in order', () => {
    const queue = new BankSyncQueue();
    queue.enqueueMany([bank(1), bank(2), bank(1), bank(2, true), bank(3)]);
    expect(queue.current).toEqual(bank(1));
    expect(queue.pending).toEqual([bank(2), bank(3)]);
    queue.next();
    expect(queue.current).toEqual(bank(2));
    expect(queue.pending).toEqual([bank(3)]);
    queue.next();
    queue.next();
    expect(queue.current).toBeNull();
    expect(queue.pending).toEqual([]);
  });

  it('ignores the current bank even with nothing pending, and clears all', () => {
    const queue = new BankSyncQueue();
    queue.enqueue(bank(4, true));
    queue.enqueue(bank(4));
    expect(queue.current).toEqual(bank(4, true));
    expect(queue.pending).toEqual([]);
    queue.enqueue(bank(5));
    queue.clearAll();
    expect([queue.current, queue.pending]).toEqual([null, []]);
    queue.enqueue(bank(4));
    expect(queue.current).toEqual(bank(4));
  });
});

describe('AccountSelection', () => {
  it('toggles, sets one, clears', () => {
    const selection = new AccountSelection();
    selection.accountIds = [1, 2];
    selection.toggle(5);
    expect(selection.accountIds).toEqual([1, 2, 5]);
    selection.toggle(5);
    expect(selection.accountIds).toEqual([1, 2]);
    expect(selection.isSelected(2)).toBe(true);
    selection.setOnly(7);
    expect(selection.accountIds).toEqual([7]);
    expect(selection.isSelected(2)).toBe(false);
    selection.clear();
    expect(selection.accountIds).toEqual([]);
  });
});
