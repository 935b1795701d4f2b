// States of a bank sync as the backend reports them, and what the dialog shows for each.
import type { components } from '../api-types';
import type { AccountOutcome } from './sync-outcome';

export type SyncStatus = components['schemas']['SyncStatusOut'];

export const SYNC_POLL_MS = 1500;

const STATUS_TEXTS: Record<string, string> = {
  starting: 'Starte…',
  connecting: 'Verbinde mit Bank…',
  tan_required: 'TAN erforderlich',
  fetching_accounts: 'Konten werden geladen…',
  fetching_transactions: 'Buchungen werden geladen…',
  fetching_statements: 'Kontoauszüge werden geladen…',
  done: 'Fertig',
  error: 'Fehler'
};

/** The text after "Status"; an unknown state is shown as it came. */
export function syncStatusText(status: string): string {
  return STATUS_TEXTS[status] ?? status;
}

export function newBookingsText(count: number): string {
  return `${count} neue Buchungen gespeichert.`;
}
