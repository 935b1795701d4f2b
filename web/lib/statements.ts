// The statements screen: the archive's entries by account and year, their labels and file addresses.
import type { components } from './api-types';
import { formatDate } from './format';

export type ArchivedStatement = components['schemas']['ArchivedStatementOut'];

/** An account as the archive groups by it; one the list no longer holds is known by its id only. */
export interface StatementAccount {
  id: number;
  label?: string | null;
  iban?: string | null;
}

export const KIND_LABELS: Record<ArchivedStatement['kind'], string> = {
  pdf: 'PDF',
  camt: 'CAMT',
  mt940: 'MT940',
  other: 'Datei'
};

/** The years that hold statements (of the chosen account, or of all), newest first. */
export function yearsOf(list: ArchivedStatement[], accountId: number | null): number[] {
  const years = new Set(list.filter((s) => accountId === null || s.account_id === accountId).map((s) => s.year));
  return [...years].sort((a, b) => b - a);
}

/**
 * The statements of one year grouped by account, in the order of the account list (accounts the
 * list does not know come last); inside a group the newest first, as the backend sends them.
 */
export function groupByAccount(
  list: ArchivedStatement[],
  accounts: StatementAccount[],
  accountId: number | null,
  year: number | null
): { account: StatementAccount; statements: ArchivedStatement[] }[] {
  const chosen = list.filter((s) => (accountId === null || s.account_id === accountId) && (year === null || s.year === year));
  const order = new Map(accounts.map((a, i) => [a.id, i]));
  const groups = new Map<number, ArchivedStatement[]>();
  for (const s of chosen) groups.set(s.account_id, [...(groups.get(s.account_id) ?? []), s]);
  return [...groups.entries()]
    .sort(([a], [b]) => (order.get(a) ?? Infinity) - (order.get(b) ?? Infinity) || a - b)
    .map(([id, statements]) => ({ account: accounts.find((a) => a.id === id) ?? { id }, statements }));
}

export function accountName(account: StatementAccount): string {
  return account.label || account.iban || `Konto #${account.id}`;
}

/** "Nr. 2/2026", or "—" for a file without number (a CAMT import). */
export function numberText(s: ArchivedStatement): string {
  return s.number === null ? '—' : `Nr. ${s.number}/${s.year}`;
}

/** "01.02.2026 – 28.02.2026"; one end alone when the other is unknown. */
export function periodText(s: ArchivedStatement): string {
  if (s.period_from && s.period_to) return `${formatDate(s.period_from)} – ${formatDate(s.period_to)}`;
  return formatDate(s.period_from ?? s.period_to) || '—';
}

export function fileUrl(base: string, s: ArchivedStatement, inline = false): string {
  return `${base}/api/statements/${s.id}/file${inline ? '?inline=true' : ''}`;
}
