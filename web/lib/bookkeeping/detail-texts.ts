// Texts of the booking detail dialog and the prefilled calendar form.
import { formatDate } from '../format';
import { germanNumber } from './money';
import type { TransactionDetail } from './types';

const SOURCE_WORDS: Record<string, string> = { manual: 'manuell', rule: 'Regel', transfer: 'Pairing' };

/** How the category was set, in the user's words; unknown values as they come. */
export function sourceWord(source: string): string {
  return SOURCE_WORDS[source] ?? source;
}

export function relatedLine(
  related: Pick<NonNullable<TransactionDetail['related_transaction']>, 'account_label' | 'amount' | 'booking_date'>
): string {
  return `Konto ${related.account_label || '—'} · ${germanNumber(related.amount)} € · ${formatDate(related.booking_date)}`;
}

export interface CalendarDraft {
  title: string;
  description: string;
  date: string;
  time: string;
  duration: number;
  recurrence: string;
  alarm: string;
}

export function calendarDraft(
  tx: Pick<TransactionDetail, 'purpose' | 'counterparty' | 'counterparty_iban' | 'booking_date' | 'amount'>
): CalendarDraft {
  const lines = [tx.purpose ?? '', `IBAN: ${tx.counterparty_iban || '—'}`, `Buchung am ${formatDate(tx.booking_date)}`];
  return {
    title: `${tx.counterparty || 'Termin'} — ${germanNumber(tx.amount)} €`,
    description: lines.filter((line) => line !== '').join('\n'),
    date: tx.booking_date,
    time: '',
    duration: 30,
    recurrence: 'none',
    alarm: 'none'
  };
}

export const RECURRENCES = [
  { value: 'none', label: 'Keine' },
  { value: 'daily', label: 'Täglich' },
  { value: 'weekly', label: 'Wöchentlich' },
  { value: 'monthly', label: 'Monatlich' },
  { value: 'yearly', label: 'Jährlich' }
];

export const ALARMS = [
  { value: 'none', label: 'Keine' },
  { value: '0', label: 'Bei Termin-Beginn' },
  { value: '15', label: '15 Minuten vorher' },
  { value: '60', label: '1 Stunde vorher' },
  { value: '1440', label: '1 Tag vorher' },
  { value: '10080', label: '1 Woche vorher' }
];
