// Dates typed into a date field: German order, checked strictly, with German reasons.

export type DateReading = { ok: true; iso: string } | { ok: false; reason: string };

const FORM_REASON = 'Datum bitte als TT.MM.JJJJ eingeben';

/** "2026-12-16" → "16.12.2026"; anything else as it is. */
export function germanDate(iso: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return match ? `${match[3]}.${match[2]}.${match[1]}` : iso;
}

function isoOf(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/**
 * Reads "16.12.2026", "1.2.2027", "16.12.26", "16122026" and the ISO form "2026-12-16";
 * the day must exist and lie within `min` and `max` (ISO dates, both optional).
 */
export function readDate(input: string, min?: string, max?: string): DateReading {
  const text = input.trim();
  let parts: RegExpExecArray | null;
  let day: number;
  let month: number;
  let year: number;
  if ((parts = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})$/.exec(text))) {
    [day, month, year] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
    if (parts[3].length === 2) year += 2000;
  } else if ((parts = /^(\d{2})(\d{2})(\d{2}|\d{4})$/.exec(text))) {
    [day, month, year] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
    if (parts[3].length === 2) year += 2000;
  } else if ((parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text))) {
    [year, month, day] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
  } else {
    return { ok: false, reason: FORM_REASON };
  }
  const date = new Date(year, month - 1, day);
  if (year < 1900 || date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
    return { ok: false, reason: `Dieses Datum gibt es nicht: ${text}` };
  }
  const iso = isoOf(year, month, day);
  if (min && iso < min) return { ok: false, reason: `Datum frühestens ${germanDate(min)}` };
  if (max && iso > max) return { ok: false, reason: `Datum spätestens ${germanDate(max)}` };
  return { ok: true, iso };
}

/** The ISO date `days` after `iso` (local calendar). */
export function addDays(iso: string, days: number): string {
  const [y, m, d] = iso.split('-').map(Number);
  const date = new Date(y, m - 1, d + days);
  return isoOf(date.getFullYear(), date.getMonth() + 1, date.getDate());
}
