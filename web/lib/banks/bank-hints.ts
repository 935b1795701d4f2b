// Hints that name a bank's own app or device are shown only for connections of that bank's
// profile; every other connection gets the same hint without product names.
import { BANK_PROFILES, type BankProfile } from './profiles';

export interface BankHintSource {
  blz?: string | null;
  fints_url?: string | null;
  connector_kind?: string | null;
}

/** The built-in profile a connection was made from: same server address, or same BLZ. */
export function profileOf(bank: BankHintSource | null | undefined): BankProfile | null {
  if (!bank) return null;
  const url = (bank.fints_url ?? '').trim();
  const blz = (bank.blz ?? '').trim();
  return (
    BANK_PROFILES.find(
      (p) => p.id !== 'custom' && !p.id.startsWith('paypal') && ((url && p.url === url) || (blz && p.blz === blz))
    ) ?? null
  );
}

/** The app in which the bank asks for approval. */
export function approvalAppName(bank: BankHintSource | null | undefined): string {
  const profile = profileOf(bank);
  if (profile?.id === 'vrwk') return 'VR-Banking-App / SecureGo Plus';
  // the php stack serves only the BestSign banks (Norisbank, Deutsche Bank, Postbank)
  if (profile?.id === 'noris' || profile?.id === 'db' || bank?.connector_kind === 'php') return 'BestSign-App';
  return 'Banking-App';
}

/** "Banking-App (SecureGo Plus)" for a known bank, plain "Banking-App" otherwise. */
export function bankingAppText(bank: BankHintSource | null | undefined): string {
  const app = approvalAppName(bank);
  if (app === 'BestSign-App') return 'Banking-App (BestSign)';
  if (app.includes('SecureGo')) return 'Banking-App (SecureGo Plus)';
  return 'Banking-App';
}

/** The example of a typed TAN. */
export function typedTanExample(bank: BankHintSource | null | undefined): string {
  return profileOf(bank)?.id === 'vrwk' ? '6-stelliger Code vom Seal-One-Stick' : '6-stelliger Code';
}

/** What the TAN approval is called on the review page: "Bank-TAN (SecureGo Plus)" or plain "Bank-TAN". */
export function bankTanText(bank: BankHintSource | null | undefined): string {
  const app = bankingAppText(bank);
  const product = app.match(/\((.*)\)/)?.[1];
  return product ? `Bank-TAN (${product})` : 'Bank-TAN';
}
