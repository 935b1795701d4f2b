// Backup and restore: the rules of the forms and the restore upload (a refused file is
// shown in the restore dialog).
import { api } from '../api';
import type { components } from '../api-types';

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

export function uploadRestore(file: File, password: string, pin: string): Promise<RestoreResult> {
  return api.upload<RestoreResult>('/backup/restore', { file, password, pin });
}

/** "15.12.2026, 11:42" for a stored moment, in the user's time. */
export function momentText(iso: string | null): string {
  if (!iso) return '';
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return iso;
  return when.toLocaleString('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}
