// The CAMT statement upload: a refused file is shown in its dialog, not as a notification.
import { api } from '../api';
import type { components } from '../api-types';

export type CamtImportResult = components['schemas']['CamtImportResult'];

export type CamtAccountImport = components['schemas']['CamtAccountImport'];

/** The upload without a chosen account: the backend finds or creates the accounts the file names. */
export type CamtFileImportResult = components['schemas']['CamtFileImportResult'];

export function uploadCamt(accountId: number, file: File): Promise<CamtImportResult> {
  return api.upload<CamtImportResult>(`/accounts/${accountId}/import-camt`, { file });
}

export function uploadCamtCreatingAccounts(file: File): Promise<CamtFileImportResult> {
  return api.upload<CamtFileImportResult>('/accounts/import-camt', { file });
}

/** The detail line of the success notification: only the parts that say something. */
export function camtSummary(result: CamtImportResult): string {
  const parts = [`${result.new_transactions} neue Buchungen`];
  if (result.duplicates_skipped) parts.push(`${result.duplicates_skipped} Duplikate übersprungen`);
  if (result.wrong_iban_skipped) parts.push(`${result.wrong_iban_skipped} mit falscher IBAN`);
  if (result.balance_updated) parts.push('Saldo aktualisiert');
  return parts.join(' · ');
}

/** "name (N kB)" for the chosen file. */
export function fileLine(file: File): string {
  return `${file.name} (${Math.round(file.size / 1024)} kB)`;
}
