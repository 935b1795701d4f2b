// How strongly the bank's payee check warns, by its result code.

export type PayeeLevel = 'close' | 'none' | 'unchecked';

export function payeeLevel(code: string | null | undefined): PayeeLevel {
  if (code === 'RVNM' || code === 'CompletedNoMatch') return 'none';
  if (code === 'RVMC' || code === 'CompletedCloseMatch') return 'close';
  return 'unchecked'; // not possible, not applicable, pending or unknown
}
