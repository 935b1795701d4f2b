// The one reader of amounts a user types, the same rules as the backend's
// app/core/amount_input.py (both are tested against amount-cases.json):
// a comma is the decimal sign; a point followed by exactly three digits groups
// thousands ("1.250" is one thousand two hundred fifty); a point followed by one or
// two digits is a decimal point ("12.50"); blanks are ignored.
import { decimalText } from './number-text';

export type AmountReading = { ok: true; value: number; canonical: string } | { ok: false; reason: string };

const GROUP_REASON = 'Betrag ist keine gültige Zahl: nach einem Tausenderpunkt stehen drei Ziffern (z. B. 1.250,00)';
const GROUPED = /^[1-9][0-9]{0,2}(\.[0-9]{3})+$/;
const DIGITS = /^[0-9]*$/;

function refuse(reason: string): AmountReading {
  return { ok: false, reason };
}

/** Whole part and up to two decimals, both plain digit strings, into "1250.50". */
function finish(whole: string, fraction: string): AmountReading {
  if (whole === '' && fraction === '') return refuse('Betrag ist keine gültige Zahl');
  if (fraction.length > 2) return refuse('Betrag darf höchstens zwei Nachkommastellen haben');
  const canonical = `${whole.replace(/^0+(?=[0-9])/, '') || '0'}.${fraction.padEnd(2, '0')}`;
  return { ok: true, value: Number(canonical), canonical };
}

/** The whole part in front of a decimal comma: plain digits or points between groups of three. */
function wholePart(text: string): string | null {
  if (!text.includes('.')) return text;
  return GROUPED.test(text) ? text.replaceAll('.', '') : null;
}

export function readAmount(input: string | null | undefined): AmountReading {
  const text = (input ?? '').replace(/\s+/g, '');
  if (text === '') return refuse('Betrag fehlt');
  if (/[+\-\u2212]/.test(text)) return refuse('Betrag ohne Vorzeichen eingeben');
  if (!/^[0-9.,]+$/.test(text)) return refuse('Betrag darf nur Ziffern, Punkt und Komma enthalten');

  const commaParts = text.split(',');
  if (commaParts.length > 2) return refuse('Betrag hat mehrere Dezimalzeichen');
  if (commaParts.length === 2) {
    const [before, after] = commaParts;
    if (!DIGITS.test(after)) return refuse('Betrag hat mehrere Dezimalzeichen');
    const whole = wholePart(before);
    return whole === null ? refuse(GROUP_REASON) : finish(whole, after);
  }

  const points = text.split('.');
  if (points.length === 1) return finish(text, '');
  const tail = points[points.length - 1];
  if (tail.length === 3) return GROUPED.test(text) ? finish(text.replaceAll('.', ''), '') : refuse(GROUP_REASON);
  // any other tail makes its point a decimal point, and then it must be the only one
  if (points.length > 2) return refuse('Betrag hat mehrere Dezimalzeichen');
  return finish(points[0], tail);
}

/**
 * A signed amount ("Betrag (negativ für Ausgabe)"): an optional leading minus sign
 * ("-" or "−"), then an amount as `readAmount` reads it.
 */
export function readSignedAmount(input: string | null | undefined): AmountReading {
  const text = (input ?? '').trim();
  const negative = /^[-\u2212]/.test(text);
  const reading = readAmount(negative ? text.slice(1) : text);
  if (!reading.ok || !negative || reading.value === 0) return reading;
  return { ok: true, value: -reading.value, canonical: `-${reading.canonical}` };
}

/** "1250.50" (or a number) → "1.250,50". */
function germanDecimal(canonical: string): string {
  const [whole, fraction] = canonical.split('.');
  return `${whole.replace(/\B(?=([0-9]{3})+(?![0-9]))/g, '.')},${fraction}`;
}

/** A typed amount as the bank will get it: "2.500,00 EUR"; unreadable text as it is. */
export function typedAmountDisplay(text: string | null | undefined): string {
  const reading = readAmount(text);
  return reading.ok ? `${germanDecimal(reading.canonical)} EUR` : String(text ?? '');
}

/**
 * An amount the backend sent (a JSON number or a decimal string with a decimal
 * point, never a typed text) as "1.250,50 EUR"; anything unreadable as it is.
 */
export function backendAmountDisplay(value: string | number | null | undefined): string {
  const raw = String(value ?? '');
  const n = typeof value === 'number' ? value : Number(raw.trim());
  if (raw.trim() === '' || !Number.isFinite(n)) return raw;
  return `${decimalText(n === 0 ? 0 : n, 2)} EUR`;
}

/**
 * The text an amount field starts with: a stored amount ("12.50", 1250.5) or a typed
 * one in German form ("12,50", "1.250,50"). Text the reader refuses stays as it is,
 * so the user sees and corrects it.
 */
export function amountFieldText(value: string | number | null | undefined): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return '';
    const text = germanDecimal(Math.abs(value).toFixed(2));
    return value < 0 && text !== '0,00' ? `-${text}` : text;
  }
  const reading = readAmount(value);
  return reading.ok ? germanDecimal(reading.canonical) : value;
}
