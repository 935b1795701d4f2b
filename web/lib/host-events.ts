// What the desktop host tells the page on its own: the backend came back after
// a crash, and a download has been saved or has failed.
import { canListenHost, invokeHost, listenHost } from './bridge';
import { notify } from './notify.svelte';
import { runSessionGate } from './session-gate';

export interface DownloadFinished {
  id: number;
  fileName: string;
  folder: string;
}

export interface DownloadFailed {
  fileName: string;
  error: string;
}

function openSaved(command: 'open_download' | 'open_download_folder', id: number): void {
  invokeHost(command, { id }).catch((error: unknown) =>
    notify.error('Öffnen fehlgeschlagen', error instanceof Error ? error.message : String(error))
  );
}

export function showDownloadFinished(download: DownloadFinished): void {
  notify.success(`Download gespeichert: ${download.fileName}`, download.folder, [
    { label: 'Öffnen', run: () => openSaved('open_download', download.id) },
    { label: 'Ordner öffnen', run: () => openSaved('open_download_folder', download.id) }
  ]);
}

export function showDownloadFailed(download: DownloadFailed): void {
  notify.error(`Download fehlgeschlagen: ${download.fileName}`, download.error);
}

/**
 * Listens while the page lives. A restarted backend has forgotten every
 * session (the key lived only in the old process), so the session gate runs
 * again and sends the user to the login.
 */
export async function listenToHost(navigate: (to: string) => Promise<unknown>): Promise<() => void> {
  if (!canListenHost()) return () => {};
  const stops = await Promise.all([
    listenHost('backend-restarted', () => {
      runSessionGate(window.location.pathname, navigate).catch((error) =>
        console.error('[ZV-Debug] FEHLER (Sitzungsprüfung nach Backend-Neustart):', error)
      );
    }),
    listenHost<DownloadFinished>('download-finished', showDownloadFinished),
    listenHost<DownloadFailed>('download-failed', showDownloadFailed)
  ]);
  return () => stops.forEach((stop) => stop());
}
