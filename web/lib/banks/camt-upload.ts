// The CAMT statement upload of the banks screen. It is a multipart request sent
// straight to the backend (not through `api`): no connectivity mark, no generic toast.
import type { components } from '../api-types';
import { errorMessageFromBody } from '../api-error';
import { backendBase } from '../backend-base';

export type CamtImportResult = components['schemas']['CamtImportResult'];

export type CamtAccountImport = components['schemas']['CamtAccountImport'];

/** The upload without a chosen account: the backend finds or creates the accounts the file names. */
export type CamtFileImportResult = components['schemas']['CamtFileImportResult'];

export function uploadCamt(accountId: number, file: File): Promise<CamtImportResult> {
  return sendCamt<CamtImportResult>(`/api/accounts/${accountId}/import-camt`, file);
}

export function uploadCamtCreatingAccounts(file: File): Promise<CamtFileImportResult> {
  return sendCamt<CamtFileImportResult>('/api/accounts/import-camt', file);
}

async function sendCamt<T>(path: string, file: File): Promise<T> {
  const form = new FormData();
  form.append('file', file);
  const response = await fetch(`${backendBase()}${path}`, {
    method: 'POST',
    credentials: 'include',
    body: form
  });
  if (!response.ok) {
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      body = { detail: response.statusText };
    }
    throw new Error(errorMessageFromBody(body, response.status) || `HTTP ${response.status}`);
  }
  return (await response.json()) as T;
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
