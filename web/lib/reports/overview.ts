// Display rules of the dashboard overview: cash-flow kinds, weekday dates, labels and due dates.
import type { components } from '../api-types';
import { toAmount } from '../format';

export type CashflowKind = 'income' | 'fixed' | 'variable';

export type CashflowRow = components['schemas']['CashflowRow'];

export type DueDate = components['schemas']['DueDate'];
export type LiquidityForecast = components['schemas']['LiquidityForecast'];

export const CASHFLOW_KINDS: { kind: CashflowKind; label: string; color: string }[] = [
  { kind: 'income', label: 'Einnahmen', color: '#4ade80' },
  { kind: 'fixed', label: 'Fixkosten', color: '#fb923c' },
  { kind: 'variable', label: 'Variable Kosten', color: '#f87171' }
];

/** The rows to chart, in the order income, fixed, variable; absent kinds are left out. */
export function chartRows(rows: CashflowRow[]): { label: string; color: string; total: number }[] {
  return CASHFLOW_KINDS.flatMap(({ kind, label, color }) => {
    const row = rows.find((r) => r.kind === kind);
    return row ? [{ label, color, total: toAmount(row.total) }] : [];
  });
}

/** The breakdown under a chart; a missing kind counts as 0. */
export function cashflowBreakdown(rows: CashflowRow[]): { income: number; fixed: number; variable: number; net: number } {
  const total = (kind: CashflowKind) => toAmount(rows.find((r) => r.kind === kind)?.total);
  const income = total('income');
  const fixed = total('fixed');
  const variable = total('variable');
  // in cents, so the sum of three amounts does not pick up float noise
  const net = (Math.round(income * 100) - Math.round(fixed * 100) - Math.round(variable * 100)) / 100;
  return { income, fixed, variable, net };
}

const WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];

/** "2025-05-05" → "Mo 05.05." (the weekday of the local date); anything else as it comes. */
export function weekdayDay(iso: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso ?? '');
  if (!match) return iso;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  if (date.getMonth() !== Number(match[2]) - 1 || date.getDate() !== Number(match[3])) return iso;
  return `${WEEKDAYS[date.getDay()]} ${match[3]}.${match[2]}.`;
}

/** Longer labels keep their first `max - 1` characters and get "…". */
export function cutLabel(label: string, max = 38): string {
  const chars = Array.from(label ?? '');
  return chars.length > max ? `${chars.slice(0, max - 1).join('')}…` : label;
}

/** Due dates split into payments (below 0) and receipts (above 0), each with its sum. */
export function plannedMovements(dueDates: DueDate[]): {
  expenses: DueDate[];
  incomes: DueDate[];
  expenseSum: number;
  incomeSum: number;
} {
  const expenses = dueDates.filter((d) => toAmount(d.amount) < 0);
  const incomes = dueDates.filter((d) => toAmount(d.amount) > 0);
  const sum = (list: DueDate[]) => list.reduce((cents, d) => cents + Math.round(toAmount(d.amount) * 100), 0) / 100;
  return { expenses, incomes, expenseSum: sum(expenses), incomeSum: sum(incomes) };
}

/** Colour of the "Zu kontieren" count: accent at 0, danger above 20. */
export function unreviewedClass(count: number): string {
  return count === 0 ? 'amount-pos' : count > 20 ? 'amount-neg' : '';
}
