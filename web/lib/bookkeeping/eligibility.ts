// Which categories a booking may get: the direction must fit the amount's sign,
// the scope must fit the booking's account.
import { toAmount } from '../format';
import type { AccountInfo, Category } from './types';

/** An account missing from the list, or one without scope, counts as business. */
export function accountScope(accountId: number, accounts: AccountInfo[]): string {
  return accounts.find((a) => a.id === accountId)?.scope || 'business';
}

export function directionFits(category: Pick<Category, 'direction'>, amount: unknown): boolean {
  if (category.direction === 'both') return true;
  // An amount of 0 counts as paid.
  return category.direction === (toAmount(amount) > 0 ? 'in' : 'out');
}

/** The offered categories for one booking, in the order of the category list. */
export function eligibleCategories<C extends Pick<Category, 'direction' | 'scope'>>(
  tx: { amount: unknown; account_id: number },
  categories: C[],
  accounts: AccountInfo[]
): C[] {
  const scope = accountScope(tx.account_id, accounts);
  return categories.filter((c) => directionFits(c, tx.amount) && (c.scope === 'both' || c.scope === scope));
}
