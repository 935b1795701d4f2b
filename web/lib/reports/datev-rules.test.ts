// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { datevAccountError, datevNumbersError, datevSummaryText } from './datev-rules';

describe('DATEV settings checks', () => {
  it.each([
    ['1001', '1', null],
    ['9999999', '99999', null],
    ['1000', '1', 'Beraternummer'],
    ['12a4', '1', 'Beraternummer'],
    ['10000000', '1', 'Beraternummer'],
    ['1001', '0', 'Mandantennummer'],
    ['1001', '100000', 'Mandantennummer'],
    ['1001', '', 'Mandantennummer']
  ])('consultant %s, client %s', (consultant, client, problem) => {
    const error = datevNumbersError(consultant, client);
    if (problem === null) expect(error).toBeNull();
    else expect(error).toContain(problem);
  });

  it('takes 4 to 8 digits as an account', () => {
    expect(datevAccountError(' 1200 ', 'Finanzkonto')).toBeNull();
    expect(datevAccountError('12345678', 'Finanzkonto')).toBeNull();
    expect(datevAccountError('120', 'Finanzkonto')).toBe('Finanzkonto: bitte 4 bis 8 Ziffern eingeben, z. B. 1200.');
    expect(datevAccountError('12 00', 'Finanzkonto')).not.toBeNull();
  });
});

describe('DATEV export summary', () => {
  it('names what was left out and why', () => {
    expect(datevSummaryText({ year: 2026, exported: 2, uncategorised: 118, without_account: 1 })).toBe(
      'DATEV-Export 2026: 2 Buchungen im Stapel. Nicht enthalten: 118 Buchungen ohne Kategorie, 1 Buchung mit Kategorie ohne SKR03-Konto.'
    );
    expect(datevSummaryText({ year: 2025, exported: 1250, uncategorised: 0, without_account: 0 })).toBe(
      'DATEV-Export 2025: 1.250 Buchungen im Stapel. Keine Buchung ausgelassen.'
    );
  });
});
