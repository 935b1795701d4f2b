import { describe, expect, it } from 'vitest';
import { finalSyncStatus, newBookingsText, syncStatusText } from './sync-status';

describe('sync status texts', () => {
  it.each([
    ['starting', 'Starte…'],
    ['connecting', 'Verbinde mit Bank…'],
    ['tan_required', 'TAN erforderlich'],
    ['fetching_accounts', 'Konten werden geladen…'],
    ['fetching_transactions', 'Buchungen werden geladen…'],
    ['fetching_statements', 'Kontoauszüge werden geladen…'],
    ['done', 'Fertig'],
    ['error', 'Fehler'],
    ['waiting_for_bank', 'waiting_for_bank']
  ])('%s reads %s', (status, text) => {
    expect(syncStatusText(status)).toBe(text);
  });

  it('ends polling on done, idle and error only; idle becomes done', () => {
    expect(finalSyncStatus('idle')).toBe('done');
    expect(finalSyncStatus('done')).toBe('done');
    expect(finalSyncStatus('error')).toBe('error');
    expect(finalSyncStatus('tan_required')).toBeNull();
    expect(finalSyncStatus('something_new')).toBeNull();
  });

  it('counts zero bookings too', () => {
    expect(newBookingsText(0)).toBe('0 neue Buchungen gespeichert.');
  });
});
