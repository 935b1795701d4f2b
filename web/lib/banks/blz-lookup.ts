// Finding a bank by its code: the backend answers name and BIC (Bundesbank data) and
// the FinTS address from the imported institute list; a built-in profile with the
// same BLZ knows the address too.
import type { components } from '../api-types';
import { api } from '../api';
import { BANK_PROFILES, type BankProfile } from './profiles';

export type BankLookupAnswer = components['schemas']['BankLookupOut'];

export interface FoundBank {
  name: string | null;
  bic: string | null;
  url: string | null;
  /** where the address comes from */
  urlSource: 'list' | 'profile' | null;
}

/** The 8 digits of a typed BLZ (blanks ignored), or null while it is not complete. */
export function completeBlz(text: string): string | null {
  const blz = text.replace(/\s+/g, '');
  return /^\d{8}$/.test(blz) ? blz : null;
}

export function mergeLookup(answer: BankLookupAnswer, profiles: BankProfile[] = BANK_PROFILES): FoundBank | null {
  const profile = profiles.find((p) => p.blz === answer.blz && p.url);
  if (!answer.found && !profile) return null;
  const name = answer.name ?? null;
  const bic = answer.bic ?? null;
  if (answer.fints_url) return { name, bic, url: answer.fints_url, urlSource: 'list' };
  if (profile) return { name: name ?? profile.name, bic, url: profile.url, urlSource: 'profile' };
  return { name, bic, url: null, urlSource: null };
}

export async function lookupBlz(blz: string): Promise<FoundBank | null> {
  const answer = await api.get<BankLookupAnswer>(`/banks/lookup?blz=${encodeURIComponent(blz)}`);
  return mergeLookup(answer);
}

/** The line under the BLZ field. */
export function foundBankText(found: FoundBank | null): string {
  if (!found) return 'Zu dieser BLZ ist keine Bank bekannt.';
  const bank = [found.name, found.bic ? `BIC ${found.bic}` : null].filter(Boolean).join(' · ');
  if (found.urlSource === 'list') return `${bank} — FinTS-Adresse aus der Institutsliste.`;
  if (found.urlSource === 'profile') return `${bank} — FinTS-Adresse aus dem Bankprofil.`;
  return (
    `${bank} — keine FinTS-Adresse bekannt: bitte bei der Bank erfragen oder die Institutsliste ` +
    'in den Einstellungen importieren.'
  );
}
