// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type AccountOutcome, outcomeLine, readOutcome } from './sync-outcome';

const giro: AccountOutcome = {
  iban: 'DE02120300000000202051',
  label: 'Girokonto',
  status: 'synced',
  new_transactions: 12,
  balance_source: 'bank',
  reason: null,
  iban_valid: true
};

describe('sync outcome lines', () => {
  it.each([
    [giro, 'Girokonto (DE02120300000000202051): 12 neue Buchungen · Saldo von der Bank', 'ok'],
    [
      { ...giro, balance_source: 'kept', iban_valid: false },
      'Girokonto (DE02120300000000202051): 12 neue Buchungen · Saldo unverändert (die Bank hat keinen neuen ' +
        'geliefert) · IBAN-Prüfziffer stimmt nicht, so übernommen wie von der Bank gemeldet',
      'warn'
    ],
    [
      { ...giro, status: 'failed', reason: 'Die Bank hat nicht rechtzeitig geantwortet.' },
      'Girokonto (DE02120300000000202051): nicht abgerufen — Die Bank hat nicht rechtzeitig geantwortet.',
      'failed'
    ],
    [
      { ...giro, iban: '', label: 'x', status: 'skipped', reason: 'Konto 4711 übersprungen: keine IBAN.' },
      'Konto 4711 übersprungen: keine IBAN.',
      'warn'
    ]
  ])('%# reads as the user needs it', (account, text, tone) => {
    expect(outcomeLine(account as AccountOutcome)).toEqual({ text, tone });
  });

  it('treats a status without outcome fields as empty', () => {
    expect(readOutcome({})).toEqual({ accounts: [], hints: [] });
  });
});
