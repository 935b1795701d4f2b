// German number text ("1.234,56") without the browser's Intl: the first Intl formatter of
// a page costs some 20 to 40 ms (it loads the locale's data), and every screen shows amounts
// the moment it paints. The output is the one of Intl.NumberFormat('de-DE') with the same
// number of decimals, which the tests compare value by value.

// Below this the number's digits with two decimals stay an exact integer; larger numbers
// (and NaN, Infinity) go to Intl, made only then.
const EXACT_LIMIT = 1e13;
let intlFallback: Map<number, Intl.NumberFormat> | undefined;

function viaIntl(value: number, digits: number): string {
  intlFallback ??= new Map();
  let format = intlFallback.get(digits);
  if (!format) {
    format = new Intl.NumberFormat('de-DE', { minimumFractionDigits: digits, maximumFractionDigits: digits });
    intlFallback.set(digits, format);
  }
  return format.format(value);
}

/**
 * `value` with `digits` decimals, "." between groups of thousands and "," before the
 * decimals; rounded half away from zero on the number's shortest decimal form, as Intl
 * does (1.005 → "1,01"); a leading "-" for every negative number, also one that rounds to 0.
 */
export function decimalText(value: number, digits: 0 | 2): string {
  const abs = Math.abs(value);
  const shortest = String(abs);
  if (!Number.isFinite(value) || abs >= EXACT_LIMIT || shortest.includes('e')) {
    // tiny values in exponent form round to zero all the same
    if (Number.isFinite(value) && abs < 1) return decimalText(Object.is(value, -0) || value < 0 ? -0 : 0, digits);
    return viaIntl(value, digits);
  }
  // Rounded on the decimal digits, not on the binary value: 1.005 is 1,01 and
  // 29.474999999999998 is 29,47; the first digit dropped decides.
  const [intPart, fracPart = ''] = shortest.split('.');
  let scaled = Number(intPart + fracPart.slice(0, digits).padEnd(digits, '0'));
  if ((fracPart[digits] ?? '0') >= '5') scaled += 1;
  const unit = 10 ** digits;
  const whole = String(Math.floor(scaled / unit)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const fraction = digits ? `,${String(scaled % unit).padStart(digits, '0')}` : '';
  const sign = value < 0 || Object.is(value, -0) ? '-' : '';
  return `${sign}${whole}${fraction}`;
}
