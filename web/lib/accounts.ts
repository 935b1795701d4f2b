// Accounts and banks as the account list shows them: grouped, ordered, summed.
import { toAmount } from './format';

export type Scope = 'business' | 'private';

export interface Account {
  id: number;
  bank_id: number;
  label: string;
  iban: string;
  /** false: the bank reported this IBAN and it fails the check digit test (kept as the bank wrote it) */
  iban_valid?: boolean;
  balance: number | string;
  include_in_total: boolean;
  auto_sync: boolean;
  scope: Scope;
  sort_order: number;
  /** an account of the built-in demo bank */
  is_demo?: boolean;
}

export interface Bank {
  id: number;
  name: string;
}

export interface BankGroup {
  bank: Bank;
  accounts: Account[];
  subtotal: number;
}

export function bySortOrder(a: Account, b: Account): number {
  return a.sort_order - b.sort_order || a.id - b.id;
}

export function totalOf(accounts: Account[]): number {
  // Sum in cents so many small balances do not drift.
  const cents = accounts
    .filter((a) => a.include_in_total)
    .reduce((sum, a) => sum + Math.round(toAmount(a.balance) * 100), 0);
  return cents / 100;
}

/** Groups in the order of the bank list; banks without accounts are left out. */
export function groupAccounts(accounts: Account[], banks: Bank[]): BankGroup[] {
  return banks
    .map((bank) => {
      const own = accounts.filter((a) => a.bank_id === bank.id).sort(bySortOrder);
      return { bank, accounts: own, subtotal: totalOf(own) };
    })
    .filter((group) => group.accounts.length > 0);
}

/** The bank's account ids after swapping `accountId` with its neighbour, or null at the edge. */
export function reorderedIds(accounts: Account[], accountId: number, direction: -1 | 1): number[] | null {
  const account = accounts.find((a) => a.id === accountId);
  if (!account) return null;
  const siblings = accounts.filter((a) => a.bank_id === account.bank_id).sort(bySortOrder);
  const index = siblings.findIndex((a) => a.id === accountId);
  const other = index + direction;
  if (other < 0 || other >= siblings.length) return null;
  [siblings[index], siblings[other]] = [siblings[other], siblings[index]];
  return siblings.map((a) => a.id);
}
