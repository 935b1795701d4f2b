// The page's client hooks: what a page load asks the backend first, and German text for
// the error page of routes that cannot be shown.
import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { startFirstRequests } from '$lib/early-request';
import { askSessionAtLoad } from '$lib/session-gate';

// The page load asks the backend what it needs first (the session gate's questions and the
// opened screen's first rows) at once, while the screens' code is still loading.
export const init: ClientInit = () => {
  askSessionAtLoad(window.location.pathname);
  startFirstRequests(window.location);
};

export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status === 404) return { message: 'Seite nicht gefunden' };
  console.error('[ZV-Debug] FEHLER (Seite):', error);
  return { message: error instanceof Error && error.message ? error.message : `Unerwarteter Fehler (${message})` };
};
