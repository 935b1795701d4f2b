// German text for the error page of routes that cannot be shown.
import type { HandleClientError } from '@sveltejs/kit';

export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status === 404) return { message: 'Seite nicht gefunden' };
  console.error('[ZV-Debug] FEHLER (Seite):', error);
  return { message: error instanceof Error && error.message ? error.message : `Unerwarteter Fehler (${message})` };
};
