// Sums and plain number texts for amounts that arrive as numbers or decimal strings.
import { toAmount } from '../format';
import { decimalText } from '../number-text';

/** Adds in whole cents so long lists do not drift. */
export function sumAmounts(amounts: unknown[]): number {
  return amounts.reduce<number>((cents, a) => cents + Math.round(toAmount(a) * 100), 0) / 100;
}

/** "-1.234,50": German grouping, two decimals, the number's own sign. */
export function germanNumber(value: unknown): string {
  return decimalText(toAmount(value), 2);
}

/** "− 1.234,50 €" / "+ 12,00 €": the large amount line of the detail dialog (U+2212 minus). */
export function signedEuro(value: unknown): string {
  const n = toAmount(value);
  return `${n < 0 ? '\u2212' : '+'} ${decimalText(Math.abs(n), 2)} €`;
}
