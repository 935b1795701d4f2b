// The FinTS institute list of the Deutsche Kreditwirtschaft, imported once in the
// settings: a refused file is shown in the card, not as a notification.
import { api } from '../api';
import type { components } from '../api-types';
import { formatDate } from '../format';

export type InstituteDirectory = components['schemas']['InstituteDirectoryOut'];

export function uploadInstituteList(file: File): Promise<InstituteDirectory> {
  return api.upload<InstituteDirectory>('/banks/institute-directory', { file });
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
