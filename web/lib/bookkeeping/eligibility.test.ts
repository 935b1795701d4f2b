// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { eligibleCategories } from './eligibility';
import type { Category } from './types';

const cat = (id: number, direction: Category['direction'], scope: Category['scope']) => ({
  id, name: `c${id}`, direction, scope, color: null
});

const categories = [
  cat(1, 'in', 'business'),
  cat(2, 'out', 'business'),
  cat(3, 'both', 'both'),
  cat(4, 'out', 'private'),
  cat(5, 'in', 'both'),
  cat(6, 'out', 'both')
];
const accounts = [
  { id: 10, scope: 'business' },
  { id: 11, scope: 'private' },
  { id: 12, scope: null }
];

describe('category eligibility', () => {
  it.each([
    ['received on business', { amount: 50, account_id: 10 }, [1, 3, 5]],
    ['paid on business (string amount)', { amount: '-12.30', account_id: 10 }, [2, 3, 6]],
    ['zero counts as paid', { amount: 0, account_id: 10 }, [2, 3, 6]],
    ['paid on private', { amount: -1, account_id: 11 }, [3, 4, 6]],
    ['received on private', { amount: 1, account_id: 11 }, [3, 5]],
    ['account without scope counts as business', { amount: -1, account_id: 12 }, [2, 3, 6]],
    ['unknown account counts as business', { amount: 1, account_id: 99 }, [1, 3, 5]]
  ])('%s', (_name, tx, ids) => {
    expect(eligibleCategories(tx, categories, accounts).map((c) => c.id)).toEqual(ids);
  });
});
