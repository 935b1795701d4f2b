// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  BANK_PROFILES,
  connectionSubtitle,
  movedBankIds,
  OTHER_TAN,
  PAYPAL_ENVIRONMENTS,
  paypalEnvironmentOf,
  TAN_METHODS,
  tanSelectValue
} from './profiles';
import { camtSummary } from './camt-upload';

const bank = (id: number, sort_order: number, extra: object = {}) => ({
  id,
  name: `Bank ${id}`,
  kind: 'fints',
  blz: null,
  fints_url: null,
  login: null,
  tan_method: null,
  connector_kind: null,
  has_sca: false,
  sync_interval_minutes: null,
  sort_order,
  has_secret: false,
  is_demo: false,
  ...extra
});

describe('bank profiles', () => {
  it('keeps sandbox addresses apart from live ones', () => {
    for (const env of PAYPAL_ENVIRONMENTS) expect(env.url.includes('sandbox')).toBe(env.value === 'sandbox');
    const live = BANK_PROFILES.find((p) => p.id === 'paypal-live')!;
    expect(live.url.includes('sandbox')).toBe(false);
    expect(paypalEnvironmentOf('https://api-m.sandbox.paypal.com')).toBe('sandbox');
    expect(paypalEnvironmentOf(null)).toBe('live');
  });

  it('lists TAN methods in numeric order and maps stored codes onto the select', () => {
    const codes = TAN_METHODS.map((m) => Number(m.code));
    expect(codes).toEqual([...codes].sort((a, b) => a - b));
    expect(codes).toHaveLength(16);
    expect(tanSelectValue(' 942 ')).toBe('942');
    expect(tanSelectValue('123')).toBe(OTHER_TAN);
    expect(tanSelectValue(null)).toBe('');
  });

  it('shows only the kind when neither BLZ nor login is set', () => {
    expect(connectionSubtitle(bank(1, 0))).toBe('FINTS');
    expect(connectionSubtitle(bank(1, 0, { blz: '12030000', login: 'max' }))).toBe('FINTS · BLZ 12030000 · max');
  });

  it('moves a connection within the sorted list and refuses moves past the ends', () => {
    const banks = [bank(7, 2), bank(5, 0), bank(6, 1)];
    expect(movedBankIds(banks, 6, -1)).toEqual([6, 5, 7]);
    expect(movedBankIds(banks, 5, -1)).toBeNull();
    expect(movedBankIds(banks, 7, 1)).toBeNull();
  });

  it('names only what a CAMT import changed', () => {
    const base = {
      filename: 'a.xml',
      new_transactions: 3,
      duplicates_skipped: 0,
      wrong_iban_skipped: 0,
      balance_updated: false,
      pending_skipped: 0,
      warnings: []
    };
    expect(camtSummary(base)).toBe('3 neue Buchungen');
    expect(camtSummary({ ...base, duplicates_skipped: 2, wrong_iban_skipped: 1, balance_updated: true })).toBe(
      '3 neue Buchungen · 2 Duplikate übersprungen · 1 mit falscher IBAN · Saldo aktualisiert'
    );
  });
});
