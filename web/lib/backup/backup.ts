// Backup and restore: the rules of the forms and the restore upload. The upload is a
// multipart request sent straight to the backend (not through `api`), as the CAMT import.
import type { components } from '../api-types';
import { errorMessageFromBody } from '../api-error';
import { backendBase } from '../backend-base';

export const MIN_BACKUP_PASSWORD = 8;

export type BackupSettings = components['schemas']['BackupSettingsOut'];

/** The message for a backup password, or '' when it may be used. */
export function backupPasswordError(password: string, repeat: string): string {
  if (password.length < MIN_BACKUP_PASSWORD) return `Das Passwort muss mindestens ${MIN_BACKUP_PASSWORD} Zeichen haben.`;
  if (password !== repeat) return 'Die Passwörter stimmen nicht überein.';
  return '';
}

export function downloadUrl(base: string, token: string): string {
  return `${base}/api/backup/download/${encodeURIComponent(token)}`;
}

export type RestoreResult = components['schemas']['RestoreOut'];
/** A backup made for download: the token fetches the file once. */
export type BackupCreated = components['schemas']['BackupCreated'];

export async function uploadRestore(file: File, password: string, pin: string): Promise<RestoreResult> {
  const form = new FormData();
  form.append('file', file);
  form.append('password', password);
  form.append('pin', pin);
  const response = await fetch(`${backendBase()}/api/backup/restore`, { method: 'POST', credentials: 'include', body: form });
  if (!response.ok) {
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      body = { detail: response.statusText };
    }
    throw new Error(errorMessageFromBody(body, response.status) || `HTTP ${response.status}`);
  }
  return (await response.json()) as RestoreResult;
}

/** "15.12.2026, 11:42" for a stored moment, in the user's time. */
export function momentText(iso: string | null): string {
  if (!iso) return '';
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return iso;
  return when.toLocaleString('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}
