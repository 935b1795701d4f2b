// Texts of the frame's "sync all banks" button and its status line.
import type { components } from './api-types';

export type SyncAllResult = components['schemas']['SyncStarted'];

export function syncAllStatusText({ triggered, skipped }: SyncAllResult): string {
  const started = triggered.length;
  const passed = skipped.length;
  if (started > 0) {
    const skippedPart = passed > 0 ? `, ${passed} übersprungen` : '';
    return `${started} Bank-Sync${started === 1 ? '' : 's'} gestartet${skippedPart}`;
  }
  if (passed > 0) return `Nichts zu syncen (${passed} übersprungen)`;
  return 'Keine Banken aktiv';
}

export function syncAllLabel(autoSyncCount: number): string {
  return autoSyncCount > 0 ? `Alle Buchungen abrufen (${autoSyncCount})` : 'Alle Buchungen abrufen';
}

export function syncAllTooltip(autoSyncCount: number): string {
  return autoSyncCount === 0
    ? 'Kein Konto hat „Buchungen abrufen" aktiviert'
    : `Buchungen abrufen für ${autoSyncCount} Konten`;
}

export const SYNC_STATUS_MS = 4000;
export const SYNC_ERROR_STATUS_MS = 6000;
