// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { approvalAppName, bankingAppText, bankTanText, profileOf, typedTanExample } from './bank-hints';
import { BANK_PROFILES } from './profiles';

const profile = (id: string) => BANK_PROFILES.find((p) => p.id === id)!;

describe('hints by bank profile', () => {
  const vr = { blz: '21762550', fints_url: 'https://example.invalid/other', connector_kind: 'python' };
  const noris = { blz: '', fints_url: profile('noris').url, connector_kind: 'php' };
  const other = { blz: '12030000', fints_url: 'https://127.0.0.1:4000/', connector_kind: 'python' };

  it.each([
    ['VR profile', vr, 'vrwk', 'VR-Banking-App / SecureGo Plus', 'Banking-App (SecureGo Plus)', '6-stelliger Code vom Seal-One-Stick', 'Bank-TAN (SecureGo Plus)'],
    ['Norisbank', noris, 'noris', 'BestSign-App', 'Banking-App (BestSign)', '6-stelliger Code', 'Bank-TAN (BestSign)'],
    ['another bank', other, null, 'Banking-App', 'Banking-App', '6-stelliger Code', 'Bank-TAN'],
    ['no connection', undefined, null, 'Banking-App', 'Banking-App', '6-stelliger Code', 'Bank-TAN']
  ])('%s', (_name, bank, id, app, appText, example, tanText) => {
    expect(profileOf(bank)?.id ?? null).toBe(id);
    expect(approvalAppName(bank)).toBe(app);
    expect(bankingAppText(bank)).toBe(appText);
    expect(typedTanExample(bank)).toBe(example);
    expect(bankTanText(bank)).toBe(tanText);
  });

  it('names BestSign for a connection on the php stack without a profile', () => {
    expect(approvalAppName({ connector_kind: 'php', blz: '10010010' })).toBe('BestSign-App');
  });
});
