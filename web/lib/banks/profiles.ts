// Settings of the banks screen: the built-in bank profiles that pre-fill a new
// connection, their server addresses, the TAN methods and the sync intervals.
import type { components } from '../api-types';

/** PayPal's REST API base addresses; every sandbox address contains "sandbox". */
export const PAYPAL_LIVE_URL = 'https://api-m.paypal.com';
export const PAYPAL_SANDBOX_URL = 'https://api-m.sandbox.paypal.com';

export type PaypalEnvironment = 'live' | 'sandbox';

export const PAYPAL_ENVIRONMENTS: { value: PaypalEnvironment; label: string; url: string }[] = [
  { value: 'live', label: `Live (${new URL(PAYPAL_LIVE_URL).host})`, url: PAYPAL_LIVE_URL },
  { value: 'sandbox', label: `Sandbox (${new URL(PAYPAL_SANDBOX_URL).host})`, url: PAYPAL_SANDBOX_URL }
];

export function paypalEnvironmentOf(url: string | null | undefined): PaypalEnvironment {
  return (url ?? '').includes('sandbox') ? 'sandbox' : 'live';
}

export function paypalUrlOf(environment: PaypalEnvironment): string {
  return environment === 'sandbox' ? PAYPAL_SANDBOX_URL : PAYPAL_LIVE_URL;
}

export type BankKind = 'fints' | 'paypal';
export type ConnectorKind = 'python' | 'php';

export interface BankProfile {
  id: string;
  name: string;
  blz: string;
  url: string;
  tanCode: string;
  tanLabel: string;
  connector: ConnectorKind;
  loginHint: string;
  pinHint: string;
  note: string | null;
}

export const BANK_PROFILES: BankProfile[] = [
  {
    id: 'vrwk',
    name: 'VR Bank Westküste',
    blz: '21762550',
    url: 'https://fints1.atruvia.de/cgi-bin/hbciservlet',
    tanCode: '942',
    tanLabel: 'SecureGo Plus (Push)',
    connector: 'python',
    loginHint: 'VR-NetKey (numerisch)',
    pinHint: 'Online-Banking-PIN (5–8 stellig)',
    note: 'decoupled SCA — Freigabe nur in der VR-BankingApp'
  },
  {
    id: 'noris',
    name: 'Norisbank',
    blz: '10077777',
    url: 'https://fints.norisbank.de/',
    tanCode: '921',
    tanLabel: 'BestSign-Push',
    connector: 'php',
    loginHint: 'Filialnummer + Kontonummer (z.B. 1001234567) oder selbst gewählte Norisbank-ID',
    pinHint: 'Norisbank-PIN aus dem Online-Banking',
    note: 'Codes: 920=BestSign (mit Display-Code), 921=BestSign-Push (nur App-Bestätigung — empfohlen).'
  },
  {
    id: 'db',
    name: 'Deutsche Bank',
    blz: '',
    url: 'https://fints.deutsche-bank.de/',
    tanCode: '942',
    tanLabel: 'photoTAN',
    connector: 'php',
    loginHint: 'Filialnummer + Kontonummer (z.B. 7001234567) oder Deutsche Bank ID',
    pinHint: '5-stellige Online-Banking-PIN',
    note: 'BLZ aus IBAN ablesen (Stellen 5–12). photoTAN oder BestSign, mobileTAN ungültig seit 08/2025.'
  },
  {
    id: 'paypal-live',
    name: 'PayPal Business',
    blz: '',
    url: PAYPAL_LIVE_URL,
    tanCode: '',
    tanLabel: 'REST + OAuth2',
    connector: 'python',
    loginHint: 'Client-ID aus dem PayPal-Developer-Dashboard',
    pinHint: 'Client-Secret aus dem PayPal-Developer-Dashboard',
    note: 'Reporting-Feature an der App aktivieren. 3-Tage-Verzoegerung der Reporting-API ist normal.'
  },
  {
    id: 'custom',
    name: 'Andere Bank (manuell)',
    blz: '',
    url: '',
    tanCode: '',
    tanLabel: '',
    connector: 'python',
    loginHint: '',
    pinHint: '',
    note: null
  }
];

export function profileById(id: string): BankProfile {
  return BANK_PROFILES.find((p) => p.id === id) ?? BANK_PROFILES[BANK_PROFILES.length - 1];
}

/** The kind a profile's connections have. */
export function kindOfProfile(profile: BankProfile): BankKind {
  return profile.id.startsWith('paypal') ? 'paypal' : 'fints';
}

/** TAN methods by code; the select lists them in ascending numeric order. */
export const TAN_METHODS: { code: string; label: string }[] = [
  { code: '900', label: 'chipTAN (manuell)' },
  { code: '910', label: 'chipTAN-USB' },
  { code: '911', label: 'chipTAN-USB' },
  { code: '912', label: 'chipTAN optisch (Flicker)' },
  { code: '913', label: 'chipTAN-QR' },
  { code: '914', label: 'chipTAN-QR (Sparkasse)' },
  { code: '919', label: 'smartTAN photo' },
  { code: '920', label: 'BestSign (Display-Code)' },
  { code: '921', label: 'BestSign-Push (App-Bestätigung)' },
  { code: '922', label: 'pushTAN (Sparkasse)' },
  { code: '942', label: 'photoTAN / SmartTAN photo' },
  { code: '944', label: 'SecureGo' },
  { code: '962', label: 'pushTAN / BestSign Mobile' },
  { code: '970', label: 'SecurePLUS-App' },
  { code: '972', label: 'SecureGo Plus (Push)' },
  { code: '999', label: 'PIN ohne starke Authentifizierung' }
].sort((a, b) => Number(a.code) - Number(b.code));

export function tanOptionLabel(method: { code: string; label: string }): string {
  return `${method.code} — ${method.label}`;
}

/** The select value standing for "a code outside the table". */
export const OTHER_TAN = '__other__';

/** What the TAN select shows for a stored code: the code, the other-code option, or empty. */
export function tanSelectValue(code: string | null | undefined): string {
  const trimmed = (code ?? '').trim();
  if (trimmed === '') return '';
  return TAN_METHODS.some((m) => m.code === trimmed) ? trimmed : OTHER_TAN;
}

export const SYNC_INTERVALS: { minutes: number; label: string }[] = [
  { minutes: 0, label: 'aus' },
  { minutes: 60, label: 'stündlich' },
  { minutes: 240, label: 'alle 4 h' },
  { minutes: 720, label: 'alle 12 h' },
  { minutes: 1440, label: 'täglich' }
];

export type BankConnection = components['schemas']['BankOut'];

/** The second line of a connection's card: kind, then BLZ and login when set. */
export function connectionSubtitle(bank: BankConnection): string {
  let text = bank.kind.toUpperCase();
  if (bank.blz) text += ` · BLZ ${bank.blz}`;
  if (bank.login) text += ` · ${bank.login}`;
  return text;
}

/** The ids in the new order after moving one connection by `step`, or null when it cannot move. */
export function movedBankIds(banks: BankConnection[], id: number, step: -1 | 1): number[] | null {
  const sorted = [...banks].sort((a, b) => a.sort_order - b.sort_order);
  const index = sorted.findIndex((b) => b.id === id);
  const target = index + step;
  if (index < 0 || target < 0 || target >= sorted.length) return null;
  [sorted[index], sorted[target]] = [sorted[target], sorted[index]];
  return sorted.map((b) => b.id);
}
