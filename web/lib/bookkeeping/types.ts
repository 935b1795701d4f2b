// Records of the bookkeeping screens: the backend's answers, and the few choices the page offers.
import type { components } from '../api-types';

type Schemas = components['schemas'];

export type Direction = 'in' | 'out' | 'both';
export type CategoryScope = 'business' | 'private' | 'both';

/** A category as the backend sends it; it accepts only the directions and scopes above. */
export type Category = Omit<Schemas['CategoryOut'], 'direction' | 'scope'> & { direction: Direction; scope: CategoryScope };

/** An account as far as category eligibility and the filter banner need it. */
export interface AccountInfo {
  id: number;
  label?: string | null;
  iban?: string | null;
  scope?: string | null;
  is_demo?: boolean;
}

export type Transaction = Schemas['TransactionOut'];
export type TransactionDetail = Schemas['TransactionDetail'];

export type RuleField = Schemas['RuleOut']['field'];
export type ApplyMode = 'none' | 'unreviewed' | 'all';

export type Rule = Schemas['RuleOut'];
export type SampleBooking = Schemas['SampleBooking'];
/** Answer of a rule test and of a rule's usage. */
export type MatchResult = Schemas['MatchResult'];
/** A new rule, with the number of bookings it was applied to at once. */
export type RuleCreated = Schemas['RuleCreated'];
export type RuleApplied = Schemas['Applied'];
export type RulesReapplied = Schemas['Updated'];
export type RuleUndone = Schemas['Undone'];
export type TransfersPaired = Schemas['Paired'];
export type UnreviewedCount = Schemas['UnreviewedCount'];
/** The calendars of the user's CalDAV server. */
export type CalendarList = Schemas['CalendarList'];
