// Accounts and banks as the account list shows them: grouped, ordered, summed.
import type { components } from './api-types';
import { toAmount } from './format';

export type Scope = 'business' | 'private';

/** An account as `GET /accounts` sends it. */
export type Account = components['schemas']['AccountOut'];
/** A bank as `GET /banks` sends it. */
export type Bank = components['schemas']['BankOut'];

/** What the grouping and the sums read of an account. */
type Listed = Pick<Account, 'id' | 'bank_id' | 'sort_order' | 'balance' | 'include_in_total'>;

export interface BankGroup<A extends Listed = Account, B extends Pick<Bank, 'id' | 'name'> = Bank> {
  bank: B;
  accounts: A[];
  subtotal: number;
}

export function bySortOrder(a: Listed, b: Listed): number {
  return a.sort_order - b.sort_order || a.id - b.id;
}

export function totalOf(accounts: Listed[]): number {
  // Sum in cents so many small balances do not drift.
  const cents = accounts
    .filter((a) => a.include_in_total)
    .reduce((sum, a) => sum + Math.round(toAmount(a.balance) * 100), 0);
  return cents / 100;
}

/** Groups in the order of the bank list; banks without accounts are left out. */
export function groupAccounts<A extends Listed, B extends Pick<Bank, 'id' | 'name'>>(
  accounts: A[],
  banks: B[]
): BankGroup<A, B>[] {
  return banks
    .map((bank) => {
      const own = accounts.filter((a) => a.bank_id === bank.id).sort(bySortOrder);
      return { bank, accounts: own, subtotal: totalOf(own) };
    })
    .filter((group) => group.accounts.length > 0);
}

/** The bank's account ids after swapping `accountId` with its neighbour, or null at the edge. */
export function reorderedIds(accounts: Listed[], accountId: number, direction: -1 | 1): number[] | null {
  const account = accounts.find((a) => a.id === accountId);
  if (!account) return null;
  const siblings = accounts.filter((a) => a.bank_id === account.bank_id).sort(bySortOrder);
  const index = siblings.findIndex((a) => a.id === accountId);
  const other = index + direction;
  if (other < 0 || other >= siblings.length) return null;
  [siblings[index], siblings[other]] = [siblings[other], siblings[index]];
  return siblings.map((a) => a.id);
}
