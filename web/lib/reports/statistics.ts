// The statistics screen's choices, the addresses of its data requests and of its download links.
import type { components } from '../api-types';

type Schemas = components['schemas'];

export type MonthRow = Schemas['MonthRow'];
export type CategoryRow = Schemas['CategoryRow'];
export type MatrixRow = Schemas['MatrixRow'];
export type YearMatrix = Schemas['YearMatrix'];
export type BalancePoint = Schemas['BalancePoint'];

export type Scope = 'both' | 'business' | 'private';
export type Direction = 'out' | 'in';

export const SCOPES: { value: Scope; label: string }[] = [
  { value: 'both', label: 'Alle Konten' },
  { value: 'business', label: '💼 Geschäft' },
  { value: 'private', label: '🏠 Privat' }
];
export const DIRECTIONS: { value: Direction; label: string }[] = [
  { value: 'out', label: 'Ausgaben' },
  { value: 'in', label: 'Einnahmen' }
];
export const MONTHS = ['Jan', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez'];
export const HISTORY_PERIODS: { days: number; label: string }[] = [
  { days: 30, label: '30 Tage' },
  { days: 90, label: '90 Tage' },
  { days: 180, label: '6 Monate' },
  { days: 365, label: '1 Jahr' },
  { days: 730, label: '2 Jahre' }
];

export interface Choices {
  scope: Scope;
  direction: Direction;
  year: number;
  historyDays: number;
}

/** `scope` (unless both) and one `account_ids` per selected account, in selection order. */
function baseParams(scope: Scope, accountIds: number[]): [string, string][] {
  const params: [string, string][] = [];
  if (scope !== 'both') params.push(['scope', scope]);
  for (const id of accountIds) params.push(['account_ids', String(id)]);
  return params;
}

function withQuery(path: string, params: [string, string][]): string {
  const query = new URLSearchParams(params).toString();
  return query ? `${path}?${query}` : path;
}

/** The four data requests of one load. */
export function dataPaths(choices: Choices, accountIds: number[]): {
  monthly: string;
  categories: string;
  matrix: string;
  history: string;
} {
  const base = baseParams(choices.scope, accountIds);
  return {
    monthly: withQuery('/reports/monthly-summary', [...base, ['year', String(choices.year)]]),
    categories: withQuery('/reports/category-breakdown', [...base, ['direction', choices.direction]]),
    matrix: withQuery('/reports/year-matrix', [...base, ['year', String(choices.year)], ['direction', choices.direction]]),
    history: withQuery('/reports/balance-history', [...base, ['days', String(choices.historyDays)]])
  };
}

/** The four download links, without account selection or direction. */
export function downloadLinks(
  base: string,
  year: number,
  scope: Scope,
  month: number,
  quarter: number
): { label: string; href: string }[] {
  const scopePart = scope === 'both' ? '' : `&scope=${scope}`;
  return [
    { label: '⬇ DATEV-CSV', href: `${base}/api/export/datev?year=${year}&scope=${scope}` },
    { label: '⬇ Jahres-PDF', href: `${base}/api/reports/pdf/yearly?year=${year}${scopePart}` },
    { label: `⬇ Q${quarter}-PDF`, href: `${base}/api/reports/pdf/quarterly?year=${year}&quarter=${quarter}${scopePart}` },
    { label: `⬇ ${MONTHS[month - 1]}-PDF`, href: `${base}/api/reports/pdf/monthly?year=${year}&month=${month}${scopePart}` }
  ];
}

/** Months 1–3 give quarter 1, 4–6 give 2, and so on. */
export function quarterOf(month: number): number {
  return Math.ceil(month / 3);
}

/** "2026-03" → "03/26". */
export function monthAxisLabel(month: string): string {
  const match = /^(\d{2})(\d{2})-(\d{2})$/.exec(month ?? '');
  return match ? `${match[3]}/${match[2]}` : month;
}

const wholeEuro = new Intl.NumberFormat('de-DE', {
  style: 'currency',
  currency: 'EUR',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0
});

/** "1.235 €": no decimals. */
export function formatWholeEuro(value: unknown): string {
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return wholeEuro.format(Number.isFinite(n) ? n : 0);
}

export const MATRIX_MONTH_KEYS = MONTHS.map((_, i) => String(i + 1).padStart(2, '0'));
