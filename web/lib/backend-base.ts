// Where the backend lives: the URL the host injected, else the `backend` query
// parameter of a page the host opened as its fallback, else the page's own origin.
// The host injects its URL once, on the window's first load; a reloaded page
// asks the host for it (resolveBackendBase) before its first request.
import { canInvokeHost, invokeHost } from './bridge';

// The query parameter comes from the address bar, so anyone can put it into a
// link. Only a loopback backend is accepted: a foreign server must never receive
// the PIN or the session.
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function parseLoopbackBackend(value: string | null): string | null {
  if (!value) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' || !LOOPBACK_HOSTS.has(url.hostname)) return null;
  if (url.username || url.password || url.search || url.hash) return null;
  if (url.pathname !== '/' && url.pathname !== '') return null;
  return url.origin;
}

export function backendBase(): string {
  const injected = window.__ZV_BACKEND_URL;
  if (typeof injected === 'string' && injected !== '') return injected;

  const fromQuery = parseLoopbackBackend(new URLSearchParams(window.location.search).get('backend'));
  // Kept in the global so later in-page navigations, which drop the query, stay on it.
  if (fromQuery) return remember(fromQuery);
  return '';
}

let askingHost: Promise<string> | null = null;

function remember(url: string): string {
  window.__ZV_BACKEND_URL = url;
  window.__ZV_IS_DESKTOP = true;
  return url;
}

/**
 * The backend base for the next request. Inside the host without an injected
 * URL (the page was reloaded) the host's get_backend_url answers once the
 * backend is ready; the page never falls back to its own zv:// origin there.
 * Rejects with the host's German message when the backend is not available.
 */
export async function resolveBackendBase(): Promise<string> {
  const known = backendBase();
  if (known !== '' || !canInvokeHost()) return known;
  askingHost ??= invokeHost<unknown>('get_backend_url').then(
    (answer) => {
      const url = parseLoopbackBackend(typeof answer === 'string' ? answer : null);
      if (!url) throw new Error('Die Desktop-App kennt die Adresse des Backends nicht.');
      return remember(url);
    },
    (error: unknown) => {
      throw new Error(typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));
    }
  );
  try {
    return await askingHost;
  } finally {
    askingHost = null; // a failed question is asked again by the next request
  }
}
