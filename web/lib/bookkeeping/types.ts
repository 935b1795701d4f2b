// Records of the bookkeeping screens as the backend sends them (only the fields the page uses).

export type Direction = 'in' | 'out' | 'both';
export type CategoryScope = 'business' | 'private' | 'both';

export interface Category {
  id: number;
  name: string;
  direction: Direction;
  scope: CategoryScope;
  color: string | null;
  parent_id?: number | null;
  /** SKR03 account of the DATEV export; none leaves its bookings out of the export */
  datev_account?: string | null;
  /** fixed costs (rent, insurance): the cash-flow split counts them apart */
  fixed?: boolean;
}

/** An account as far as category eligibility and the filter banner need it. */
export interface AccountInfo {
  id: number;
  label?: string | null;
  iban?: string | null;
  scope?: string | null;
  is_demo?: boolean;
}

export interface Transaction {
  id: number;
  account_id: number;
  booking_date: string;
  amount: number | string;
  counterparty: string | null;
  purpose: string | null;
  category_id: number | null;
  related_tx_id: number | null;
  reviewed: boolean;
}

export interface TransactionDetail {
  id: number;
  amount: number | string;
  booking_date: string;
  value_date: string | null;
  counterparty: string | null;
  counterparty_iban: string | null;
  purpose: string | null;
  end_to_end_id: string | null;
  mandate_id: string | null;
  fints_id: string | null;
  reviewed: boolean;
  category: { name: string; color: string | null; datev_account: string | null } | null;
  category_source: string | null;
  account: { label: string; iban: string; holder_name: string | null } | null;
  bank: { name: string } | null;
  related_transaction: { account_label: string | null; amount: number | string; booking_date: string } | null;
}

export type RuleField = 'counterparty' | 'purpose' | 'iban';
export type ApplyMode = 'none' | 'unreviewed' | 'all';

export interface Rule {
  id: number;
  pattern: string;
  field: RuleField;
  category_id: number | null;
  priority: number;
  account_ids: number[] | null;
}

export interface SampleBooking {
  booking_date: string;
  counterparty: string | null;
  amount: number | string;
}

/** Answer of a rule test and of a rule's usage. */
export interface MatchResult {
  count: number;
  sample: SampleBooking[];
}
