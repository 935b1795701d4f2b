// Rhythm and execution day of a standing order: the words the list shows, the choices
// the dialogs offer, and what goes to the backend (`frequency` with `interval`).

export interface Rhythm {
  key: string;
  frequency: string;
  interval: number | null;
  label: string;
}

/** Every rhythm a bank runs standing orders in, in the order the dialogs offer them. */
export const RHYTHMS: Rhythm[] = [
  { key: 'monthly', frequency: 'monthly', interval: null, label: 'monatlich' },
  { key: 'monthly:2', frequency: 'monthly', interval: 2, label: 'alle 2 Monate' },
  { key: 'quarterly', frequency: 'quarterly', interval: null, label: 'vierteljährlich' },
  { key: 'semiannual', frequency: 'semiannual', interval: null, label: 'halbjährlich' },
  { key: 'yearly', frequency: 'yearly', interval: null, label: 'jährlich' },
  { key: 'weekly', frequency: 'weekly', interval: null, label: 'wöchentlich' },
  { key: 'biweekly', frequency: 'biweekly', interval: null, label: 'alle 14 Tage' }
];

// length of one period of each frequency, in months or weeks
const MONTHS: Record<string, number> = { monthly: 1, quarterly: 3, semiannual: 6, yearly: 12 };
const WEEKS: Record<string, number> = { weekly: 1, biweekly: 2 };

export const LAST_DAY_OF_MONTH = 99;
export const WEEKDAYS = ['Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag', 'Sonntag'];

export function rhythmKey(frequency: string, interval: number | null | undefined): string {
  return interval && interval > 1 ? `${frequency}:${interval}` : frequency;
}

/** "monatlich", "alle 2 Monate", "alle 14 Tage", "alle 3 Wochen"; an unknown frequency as it comes. */
export function rhythmText(frequency: string, interval: number | null | undefined): string {
  const times = interval && interval > 1 ? interval : 1;
  const named = RHYTHMS.find((r) => r.key === rhythmKey(frequency, times));
  if (named) return named.label;
  if (frequency in MONTHS) {
    const months = MONTHS[frequency] * times;
    if (months === 12) return 'jährlich';
    return months % 12 === 0 ? `alle ${months / 12} Jahre` : `alle ${months} Monate`;
  }
  if (frequency in WEEKS) return `alle ${WEEKS[frequency] * times} Wochen`;
  return times > 1 ? `alle ${times} × ${frequency}` : frequency;
}

/** The rhythms to offer for an order: all the bank knows, and the order's own when it is none of them. */
export function rhythmChoices(frequency?: string, interval?: number | null): Rhythm[] {
  if (!frequency) return RHYTHMS;
  const key = rhythmKey(frequency, interval);
  if (RHYTHMS.some((r) => r.key === key)) return RHYTHMS;
  return [...RHYTHMS, { key, frequency, interval: interval ?? null, label: rhythmText(frequency, interval) }];
}

export function isWeekly(frequency: string): boolean {
  return frequency in WEEKS;
}

/** The execution days a rhythm allows: weekdays for weekly ones, else 1–30 and the month's end. */
export function dayChoices(frequency: string): { value: number; label: string }[] {
  if (isWeekly(frequency)) return WEEKDAYS.map((label, i) => ({ value: i + 1, label }));
  const days = Array.from({ length: 30 }, (_, i) => ({ value: i + 1, label: `${i + 1}.` }));
  return [...days, { value: LAST_DAY_OF_MONTH, label: 'Monatsende' }];
}

/** "am 15.", "am Monatsende", "montags"; '' without a day. */
export function dayText(order: { frequency: string; day_of_month: number | null; day_of_week: number | null }): string {
  if (isWeekly(order.frequency)) {
    const day = order.day_of_week;
    return day && day >= 1 && day <= 7 ? `${WEEKDAYS[day - 1].toLowerCase()}s` : '';
  }
  if (order.day_of_month === LAST_DAY_OF_MONTH) return 'am Monatsende';
  return order.day_of_month ? `am ${order.day_of_month}.` : '';
}

/** The rhythm a select key stands for; the first choice when the key is unknown. */
export function rhythmOf(key: string, choices: Rhythm[]): Rhythm {
  return choices.find((r) => r.key === key) ?? choices[0];
}

/** "Alle 2 Monate" in a select, "alle 2 Monate" in a sentence. */
export function capital(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Weekly rhythms run on a weekday, the others on a day of the month: a day the new rhythm lacks becomes 1. */
export function keepDayValid(form: { rhythm: string; execution_day: number }, choices: Rhythm[]) {
  const frequency = rhythmOf(form.rhythm, choices).frequency;
  if (!dayChoices(frequency).some((d) => d.value === Number(form.execution_day))) form.execution_day = 1;
}

/** "monatlich am 15.", "alle 14 Tage am Montag", "alle 2 Monate am Monatsende". */
export function rhythmLine(key: string, day: number, choices: Rhythm[]): string {
  const rhythm = rhythmOf(key, choices);
  const dayLabel = dayChoices(rhythm.frequency).find((d) => d.value === Number(day))?.label ?? String(day);
  return `${rhythm.label} am ${dayLabel}`;
}
