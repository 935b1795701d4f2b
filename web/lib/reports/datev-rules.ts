// What the DATEV settings accept, checked before anything is sent.
import type { components } from '../api-types';

/** Beraternummer 1001–9999999, Mandantennummer 1–99999, as DATEV assigns them. */
export function datevNumbersError(consultant: string, client: string): string | null {
  const c = consultant.trim();
  const m = client.trim();
  if (!/^\d+$/.test(c) || Number(c) < 1001 || Number(c) > 9_999_999) {
    return 'Die Beraternummer hat 4 bis 7 Ziffern (1001 bis 9999999).';
  }
  if (!/^\d+$/.test(m) || Number(m) < 1 || Number(m) > 99_999) {
    return 'Die Mandantennummer hat 1 bis 5 Ziffern (1 bis 99999).';
  }
  return null;
}

/** A financial account (bank account) or SKR03 account: 4 to 8 digits. */
export function datevAccountError(value: string, what: string): string | null {
  return /^\d{4,8}$/.test(value.trim()) ? null : `${what}: bitte 4 bis 8 Ziffern eingeben, z. B. 1200.`;
}

export type DatevSummary = components['schemas']['DatevSummary'];
/** The consultant and client numbers of the export. */
export type DatevSettings = components['schemas']['DatevSettingsBody'];

function bookings(n: number): string {
  return `${n.toLocaleString('de-DE')} ${n === 1 ? 'Buchung' : 'Buchungen'}`;
}

/** The line after an export: what went in, what was left out and why. */
export function datevSummaryText(summary: DatevSummary): string {
  const head = `DATEV-Export ${summary.year}: ${bookings(summary.exported)} im Stapel.`;
  const left: string[] = [];
  if (summary.uncategorised) left.push(`${bookings(summary.uncategorised)} ohne Kategorie`);
  if (summary.without_account) left.push(`${bookings(summary.without_account)} mit Kategorie ohne SKR03-Konto`);
  return left.length ? `${head} Nicht enthalten: ${left.join(', ')}.` : `${head} Keine Buchung ausgelassen.`;
}
