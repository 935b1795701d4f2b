// How each account fared in a finished bank sync, as the sync dialog lists it.
import type { components } from '../api-types';

export type AccountOutcome = components['schemas']['AccountOutcomeOut'];

export interface SyncOutcome {
  accounts: AccountOutcome[];
  hints: string[];
}

export interface OutcomeLine {
  text: string;
  tone: 'ok' | 'warn' | 'failed';
}

const BALANCE_TEXTS: Record<string, string> = {
  bank: 'Saldo von der Bank',
  statement: 'Saldo aus dem Kontoauszug',
  kept: 'Saldo unverändert (die Bank hat keinen neuen geliefert)'
};

/** The outcome fields of a sync status; missing ones count as empty. */
export function readOutcome(status: { accounts?: AccountOutcome[] | null; hints?: string[] | null }): SyncOutcome {
  return { accounts: status.accounts ?? [], hints: status.hints ?? [] };
}

/** One line per account: what was stored and where the balance came from, or why not. */
export function outcomeLine(account: AccountOutcome): OutcomeLine {
  const name = account.label && account.label !== account.iban ? `${account.label} (${account.iban})` : account.iban;
  if (account.status === 'skipped') return { text: account.reason ?? 'Konto übersprungen', tone: 'warn' };
  if (account.status === 'failed') {
    return { text: `${name}: nicht abgerufen — ${account.reason ?? 'ohne Angabe der Bank'}`, tone: 'failed' };
  }
  const parts = [`${name}: ${account.new_transactions} neue Buchungen`];
  const balance = BALANCE_TEXTS[account.balance_source ?? ''];
  if (balance) parts.push(balance);
  if (!account.iban_valid) parts.push('IBAN-Prüfziffer stimmt nicht, so übernommen wie von der Bank gemeldet');
  if (account.reason) parts.push(account.reason);
  const warn = !account.iban_valid || account.balance_source === 'kept' || Boolean(account.reason);
  return { text: parts.join(' · '), tone: warn ? 'warn' : 'ok' };
}
