// Display rules shared by every screen: euro amounts, German dates, amount colours.

import { decimalText } from './number-text';

/** Amounts arrive as JSON numbers or decimal strings; anything unreadable counts as 0. */
export function toAmount(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/** "1.234,56 €" — the euro sign after a (non-breaking) space, a leading minus when negative. */
export function formatEuro(value: unknown): string {
  const n = toAmount(value);
  // A negated zero (or a negative amount below half a cent) would read "-0,00 €".
  return `${decimalText(n < 0 && n > -0.005 ? 0 : n === 0 ? 0 : n, 2)}\u00a0€`;
}

/** A cost given as its magnitude, shown as "−12,50 €" (U+2212); nothing to pay shows "0,00 €", never "−0,00 €". */
export function costEuro(magnitude: unknown): string {
  const text = formatEuro(magnitude);
  return text === formatEuro(0) ? text : `\u2212${text}`;
}

/** "2024-03-07" → "07.03.2024", by reordering the parts (no time-zone conversion). */
export function formatDate(isoDate: string | null | undefined): string {
  if (!isoDate) return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(isoDate);
  return match ? `${match[3]}.${match[2]}.${match[1]}` : isoDate;
}

/** List rule: money received is green, everything else (also 0) red. */
export function amountClass(value: unknown): 'amount-pos' | 'amount-neg' {
  return toAmount(value) > 0 ? 'amount-pos' : 'amount-neg';
}

/** Balances and totals: green above zero, red below, plain at zero. */
export function balanceClass(value: unknown): string {
  const n = toAmount(value);
  return n > 0 ? 'amount-pos' : n < 0 ? 'amount-neg' : '';
}
