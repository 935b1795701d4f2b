// Figures and steps of the host self-update as the update dialog shows them.
import { backendBase } from './backend-base';
import { dropResumeToken, keepResumeToken } from './session-gate';

/** What the host's check_for_update answers. */
export interface UpdateCheckResult {
  available: boolean;
  current: string;
  latest: string;
  notes: string;
  download_url: string;
  sha256: string;
  message: string | null;
}

/** The payload of the host's "update-progress" event; total 0 means unknown length. */
export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export type UpdateStatus = 'checking' | 'uptodate' | 'available' | 'downloading' | 'applying' | 'error';

export const DESKTOP_ONLY = 'Update-Check nur in der Desktop-App verfügbar.';

/** Bytes as mebibytes with one decimal and a decimal point: "12.3 MB". */
export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function progressPercent(progress: UpdateProgress): number {
  return progress.total > 0 ? Math.round((progress.downloaded / progress.total) * 100) : 0;
}

/** "5.0 MB / 10.0 MB (50%)" */
export function progressText(progress: UpdateProgress): string {
  return `${formatMegabytes(progress.downloaded)} / ${formatMegabytes(progress.total)} (${progressPercent(progress)}%)`;
}

/** The host rejects with a plain string; anything else is shown by its string form. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export const SERVER_UNREACHABLE = 'Update-Server nicht erreichbar';

/**
 * What the user reads when the update check fails. A transport failure of the host's HTTP
 * client ("HTTP-Fehler: <url>: <curl's reason>") means the server was not reached; its
 * details belong in the debug log, not in front of the user. Other messages stay as they are.
 */
export function checkFailureText(error: unknown): { text: string; detail: string | null } {
  const raw = failureText(error);
  if (raw.startsWith('HTTP-Fehler: ') && !/: HTTP-Status \d+$/.test(raw)) {
    return { text: SERVER_UNREACHABLE, detail: raw };
  }
  return { text: raw, detail: null };
}

/**
 * Parks the session at the backend so the restarted app opens without the PIN.
 * A failure leaves the update going without a parked session, so it is silent and
 * goes straight to the backend (the API client would raise a notification).
 */
export async function parkSession(): Promise<void> {
  try {
    const response = await fetch(`${backendBase()}/api/auth/save-resume`, { method: 'POST', credentials: 'include' });
    if (!response.ok) return;
    const body = (await response.json()) as { token?: unknown };
    if (typeof body?.token === 'string' && body.token !== '') keepResumeToken(body.token);
  } catch {
    // no parked session; the user logs in with the PIN after the restart
  }
}

/** A failed update must not leave a parked session behind for the next load. */
export function dropParkedSession(): void {
  try {
    dropResumeToken();
  } catch {
    // storage unavailable: nothing was stored either
  }
}
