// The FinTS institute list of the Deutsche Kreditwirtschaft, imported once in the
// settings. The upload is a multipart request sent straight to the backend (like the
// CAMT import): a refused file is shown in the card, not as a generic notification.
import type { components } from '../api-types';
import { errorMessageFromBody } from '../api-error';
import { backendBase } from '../backend-base';
import { formatDate } from '../format';

export type InstituteDirectory = components['schemas']['InstituteDirectoryOut'];

export async function uploadInstituteList(file: File): Promise<InstituteDirectory> {
  const form = new FormData();
  form.append('file', file);
  const response = await fetch(`${backendBase()}/api/banks/institute-directory`, {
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
  return (await response.json()) as InstituteDirectory;
}

/** What the card says about the imported list. */
export function directoryText(directory: InstituteDirectory | null): string {
  if (!directory || directory.count === 0) {
    return 'Keine Institutsliste importiert: die FinTS-Adresse kennt Zentavo nur für die eingebauten Bankprofile.';
  }
  const dated = directory.list_date ? ` vom ${formatDate(directory.list_date)}` : '';
  const imported = directory.imported_at ? `, importiert am ${formatDate(directory.imported_at.slice(0, 10))}` : '';
  return `Institutsliste${dated}${imported}: ${directory.count} Banken mit PIN/TAN-Zugang.`;
}
