// Display rules of the payment screens: transfer form, history, address book and standing orders.
import DOMPurify from 'dompurify';
import { readAmount } from './amount-input';
import { decimalText } from './number-text';
import type { components } from './api-types';

type Schemas = components['schemas'];

export type ProtocolStep = Schemas['ProtocolStep'];
/** The protocol of one bank job. */
export type JobProtocol = Schemas['ProtocolOut'];
/** A transfer order as the history lists it. */
export type TransferHistoryEntry = Schemas['HistoryEntry'];
/** A template of the transfer form. */
export type TransferTemplate = Schemas['TemplateOut'];
/** A template with category, tags and use, as the address book lists it. */
export type Recipient = Schemas['RecipientOut'];
/** A recipient the transfer form suggests while the name is typed. */
export type RecipientSuggestion = Schemas['Suggestion'];
export type IbanCheck = Schemas['ValidationOut'];
/** A transfer the backend has taken on; its job runs under this id. */
export type TransferStarted = Schemas['Initiated'];
/** A transfer or standing-order job as its status route answers. */
export type PaymentJobStatus = Schemas['PaymentJobStatus'];
export type StandingOrder = Schemas['StandingOrderOut'];

export type StepColour = 'green' | 'red' | 'yellow' | 'blue' | 'cyan' | 'purple' | 'accent';

/** The colour of a protocol step by its text; the first matching rule wins. */
export function stepColour(step: string): StepColour {
  const lower = step.toLowerCase();
  if (step.includes('✓') || lower.includes('erfolg')) return 'green';
  if (step.includes('✗') || lower.includes('fehler')) return 'red';
  if (step.includes('⏳') || step.includes('📱') || lower.includes('warte') || lower.includes('tan')) return 'yellow';
  if (step.includes('→')) return 'blue';
  if (step.includes('←')) return 'cyan';
  if (step.includes('🔍') || step.includes('VoP') || step.includes('vop')) return 'purple';
  return 'accent';
}

/** The whole protocol as text: one block per step, blocks separated by an empty line. */
export function protocolText(protocol: ProtocolStep[]): string {
  return protocol.map((p) => `${p.ts.slice(0, 19)} [${p.step}]\n${p.detail}`).join('\n\n');
}

/** The app PIN is asked for amounts below the threshold; an empty amount counts as 0 and an unreadable one never asks. */
export function appPinRequired(amountText: string, threshold: number): boolean {
  const reading = readAmount(amountText.trim() === '' ? '0' : amountText);
  return reading.ok && reading.value < threshold;
}

/** IBAN display form: blanks removed, a blank after every fourth character. */
export function ibanDisplay(iban: string | null | undefined): string {
  return (iban ?? '').replace(/\s+/g, '').replace(/(.{4})/g, '$1 ').trim();
}

const VOP_LABELS: Record<string, string> = {
  MATC: 'Match (exakt)',
  Match: 'Match (exakt)',
  RCVC: 'Match (exakt)',
  RVMC: 'Close Match (Name aehnlich, nicht identisch)',
  CompletedCloseMatch: 'Close Match (Name aehnlich, nicht identisch)',
  RVNM: 'Kein Match (Name passt nicht)',
  CompletedNoMatch: 'Kein Match (Name passt nicht)',
  RVNA: 'Pruefung nicht moeglich',
  NotApplicable: 'Pruefung nicht anwendbar',
  CompletedMatchNotApplicable: 'Pruefung nicht anwendbar'
};

export function vopLabel(code: string | null | undefined): string {
  if (!code) return '?';
  return VOP_LABELS[code] ?? code;
}

/**
 * The bank's explanation of its payee check may carry simple formatting. Only line
 * breaks and emphasis survive; every other element is dropped with its attributes,
 * scripts and their content included.
 */
export function sanitizeBankText(html: string | null | undefined): string {
  if (!html) return '';
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: ['br', 'b', 'strong', 'i', 'em', 'u'],
    ALLOWED_ATTR: [],
    KEEP_CONTENT: true
  });
}

// The bank counts its days by German time, and so does the service when it checks an
// execution date; the computer's own time zone (UTC on many Linux set-ups) may already be
// in the next day or still in the last one. Made on first use: a date formatter is costly.
let bankDayFormat: Intl.DateTimeFormat | null = null;

/** The bank's calendar date (German time) as YYYY-MM-DD, `days` from its today. */
export function bankIsoDate(days: number, now: Date = new Date()): string {
  bankDayFormat ??= new Intl.DateTimeFormat('en-US', {
    timeZone: 'Europe/Berlin', year: 'numeric', month: 'numeric', day: 'numeric'
  });
  const parts = Object.fromEntries(bankDayFormat.formatToParts(now).map((p) => [p.type, Number(p.value)]));
  const day = new Date(Date.UTC(parts.year, parts.month - 1, parts.day + days));
  return day.toISOString().slice(0, 10);
}

/** Local calendar date as YYYY-MM-DD, `days` from today. */
export function localIsoDate(days: number, today: Date = new Date()): string {
  const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + days);
  const mm = String(d.getMonth() + 1).padStart(2, '0');
  const dd = String(d.getDate()).padStart(2, '0');
  return `${d.getFullYear()}-${mm}-${dd}`;
}

/** "1.234,56 €" (German grouping, two decimals, euro sign after a blank). */
export function euroText(value: unknown): string {
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return `${decimalText(Number.isFinite(n) ? n : 0, 2)} €`;
}

/** An ISO date as DD.MM.YYYY by rearranging its parts; "—" when there is none. */
export function formatPlanDate(iso: string | null | undefined): string {
  if (!iso) return '—';
  const [y, m, d] = iso.slice(0, 10).split('-');
  return d && m && y ? `${d}.${m}.${y}` : iso;
}
