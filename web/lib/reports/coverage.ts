// Which accounts a statistics view covers: the selection of the account list, narrowed
// by the scope select; nothing selected means every account of the scope.
import type { components } from '../api-types';

export type CoverageAccount = Pick<components['schemas']['AccountOut'], 'id' | 'label' | 'scope'>;

export function coveredAccounts(accounts: CoverageAccount[], selectedIds: number[], scope: string): CoverageAccount[] {
  const inScope = accounts.filter((a) => scope === 'both' || a.scope === scope);
  if (selectedIds.length === 0) return inScope;
  return inScope.filter((a) => selectedIds.includes(a.id));
}

/** The year options: the years with bookings and the one shown, ascending. */
export function yearOptions(bookingYears: number[], shown: number): number[] {
  return [...new Set([...bookingYears, shown])].sort((a, b) => a - b);
}

/**
 * The account selection after ticking or unticking one account on the statistics screen:
 * null for "all accounts" (every account of the scope ticked), undefined when the last
 * ticked account would go (a view of no account shows nothing).
 */
export function toggledSelection(covered: CoverageAccount[], inScope: CoverageAccount[], id: number): number[] | null | undefined {
  const ids = covered.map((a) => a.id);
  const next = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
  if (next.length === 0) return undefined;
  if (inScope.every((a) => next.includes(a.id))) return null;
  return next;
}
