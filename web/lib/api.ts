// The one client through which the page talks to the backend's JSON API.
import { ApiError, errorMessageFromBody, failureReason } from './api-error';
import { resolveBackendBase } from './backend-base';
import { notify } from './notify.svelte';
import { online } from './online.svelte';
import { markLoggedOut, sessionLost } from './session-lost';

// The session gate probes these; their failures must not alarm the user.
const QUIET_PATHS = ['/auth/me', '/auth/status'];

export function isQuietPath(path: string): boolean {
  return QUIET_PATHS.some((prefix) => path.startsWith(prefix));
}

type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export interface RequestOptions {
  /** Answers with these statuses are part of the screen's own flow (e.g. a 409 question it
   * asks the user): they reject without a notification. */
  expectedStatuses?: number[];
  /** A request asked ahead of need (before the screen that uses it has mounted): any failure
   * rejects without a notification; the screen asks again on failure and reports that. */
  quiet?: boolean;
  /** The same request, already sent by the page's HTML: its answer is taken as this request's. */
  sent?: Promise<Response>;
}

// From the user's logout until the next login, a "not logged in" answer is the logout's
// doing (a screen's request that was still on its way): it rejects without a notification.
let loggedOut = false;
const SESSION_STARTS = ['/auth/login', '/auth/restore-resume'];
// The backend's answers when it knows no session for the request.
const SESSION_GONE = ['Nicht angemeldet', 'Sitzung abgelaufen – bitte erneut anmelden'];

// The error notification of each request (method and path without query) that failed last:
// once the same request succeeds, that notification is out of date and goes.
const failedToasts = new Map<string, number>();

function rememberFailure(key: string, toastId: number): void {
  const previous = failedToasts.get(key);
  if (previous !== undefined) notify.dismiss(previous);
  failedToasts.set(key, toastId);
}

function forgetFailure(key: string): void {
  const previous = failedToasts.get(key);
  if (previous === undefined) return;
  notify.dismiss(previous);
  failedToasts.delete(key);
}

async function request<T>(method: Method, path: string, body?: unknown, options?: RequestOptions): Promise<T> {
  const init: RequestInit = { method, credentials: 'include' };
  // Only a real value is sent: post('/auth/logout') is an empty POST, post(path, {}) sends "{}".
  if (body) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const quiet = options?.quiet === true || isQuietPath(path);
  const toastKey = `${method} ${path.split('?')[0]}`;
  const logout = method === 'POST' && path === '/auth/logout';
  if (logout) loggedOut = true;

  let response: Response;
  try {
    response = await (options?.sent ?? fetch(`${await resolveBackendBase()}/api${path}`, init));
  } catch (error) {
    const title = `Verbindung zum Backend fehlgeschlagen: ${method} ${path}`;
    const reason = failureReason(error);
    // Offline first, so the banner and the toast appear together.
    online.markOffline(reason);
    if (logout) loggedOut = false; // the session goes on
    if (!quiet) rememberFailure(toastKey, notify.error(title, reason));
    throw new ApiError(`${title} — ${reason}`, 0);
  }

  online.markOnline();

  if (response.status < 200 || response.status > 299) {
    let errorBody: unknown;
    try {
      errorBody = await response.json();
    } catch {
      errorBody = { detail: response.statusText };
    }
    const message = errorMessageFromBody(errorBody, response.status);
    if (logout && response.status !== 401) loggedOut = false; // the session goes on
    const endedByLogout = loggedOut && response.status === 401;
    const expected = options?.expectedStatuses?.includes(response.status) ?? false;
    // the backend forgot the session (restart, idle time-out): the login explains it
    // (only the access guard's own answers: a wrong PIN in a form is a 401 of that form)
    const lost = response.status === 401 && SESSION_GONE.includes(message) && !quiet && !endedByLogout &&
      !SESSION_STARTS.includes(path) && sessionLost(window.location);
    if (!quiet && !endedByLogout && !expected && !lost) {
      rememberFailure(toastKey, notify.error(`${method} ${path} fehlgeschlagen`, message));
    }
    throw new ApiError(message, response.status);
  }

  forgetFailure(toastKey);
  if (logout) markLoggedOut();
  if (method === 'POST' && SESSION_STARTS.includes(path)) loggedOut = false;
  if (response.status === 204) return undefined as T;
  return (await response.json()) as T;
}

/**
 * Sends a file form (multipart). A refused file is the screen's own news, shown in its
 * form: no notification, no connectivity mark; rejects with the backend's German message.
 */
async function upload<T>(path: string, fields: Record<string, string | Blob>): Promise<T> {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  const response = await fetch(`${await resolveBackendBase()}/api${path}`, {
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
    throw new ApiError(errorMessageFromBody(body, response.status) || `HTTP ${response.status}`, response.status);
  }
  return (await response.json()) as T;
}

export const api = {
  get: <T = unknown>(path: string, options?: RequestOptions) => request<T>('GET', path, undefined, options),
  post: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) =>
    request<T>('POST', path, body, options),
  put: <T = unknown>(path: string, body?: unknown) => request<T>('PUT', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => request<T>('PATCH', path, body),
  delete: <T = unknown>(path: string) => request<T>('DELETE', path),
  upload
};
