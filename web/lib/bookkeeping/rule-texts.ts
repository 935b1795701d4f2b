// Texts around rules: the question when a rule is made from a booking, match counts and samples.
import { formatDate } from '../format';
import { germanNumber } from './money';
import type { MatchResult, RuleField, SampleBooking } from './types';

export const FIELD_LABELS: Record<RuleField, string> = {
  counterparty: 'Empfänger',
  purpose: 'Verwendungszweck',
  iban: 'Gegenpartei-IBAN'
};

export function fieldLabel(field: string): string {
  return FIELD_LABELS[field as RuleField] ?? field;
}

/** The browser confirmation shown before a rule is made from a booking. */
export function ruleFromBookingQuestion(pattern: string, categoryName: string): string {
  return [
    `Regel anlegen: Empfänger enthält „${pattern}" → Kategorie ${categoryName}`,
    '',
    'OK = auch rückwirkend auf unkontierte Buchungen anwenden',
    'Abbrechen = nur für zukünftige Abrufe'
  ].join('\n');
}

export function ruleCreatedText(applied: number | null): string {
  return applied === null ? 'Regel angelegt.' : `Regel angelegt. ${applied} weitere Buchungen zugewiesen.`;
}

/** The mark behind a category in the rule form: E(innahme), A(usgabe) or ∞. */
export function directionMark(direction: string): string {
  return direction === 'in' ? 'E' : direction === 'out' ? 'A' : '∞';
}

export function matchCountText(count: number): string {
  return `${count} ${count === 1 ? 'Buchung' : 'Buchungen'} würden matchen`;
}

export function sampleLine(booking: Pick<SampleBooking, 'booking_date' | 'counterparty' | 'amount'>): string {
  return `· ${formatDate(booking.booking_date)} — ${booking.counterparty || '—'} (${germanNumber(booking.amount)} €)`;
}

/** "… und {rest} weitere", or null when the sample shows every match. */
export function restLine(result: Pick<MatchResult, 'count'> & { sample: unknown[] }): string | null {
  const rest = result.count - result.sample.length;
  return rest > 0 ? `… und ${rest} weitere` : null;
}

export function ruleDeletedText(cascade: string, undone: number): string {
  return cascade === 'undo' && undone > 0
    ? `Regel gelöscht — ${undone} Buchungen wieder unkontiert.`
    : 'Regel gelöscht.';
}
