// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { syncAllLabel, syncAllStatusText, syncAllTooltip } from './sync-all';

describe('sync-all texts', () => {
  it.each([
    [[3, 5], [7], '2 Bank-Syncs gestartet, 1 übersprungen'],
    [[3], [], '1 Bank-Sync gestartet'],
    [[], [1, 2], 'Nichts zu syncen (2 übersprungen)'],
    [[], [], 'Keine Banken aktiv']
  ])('triggered %j, skipped %j', (triggered, skipped, text) => {
    expect(syncAllStatusText({ triggered, skipped })).toBe(text);
  });

  it('shows the count only when some account syncs', () => {
    expect(syncAllLabel(0)).toBe('Alle Buchungen abrufen');
    expect(syncAllLabel(3)).toBe('Alle Buchungen abrufen (3)');
    expect(syncAllTooltip(0)).toBe('Kein Konto hat „Buchungen abrufen" aktiviert');
    expect(syncAllTooltip(3)).toBe('Buchungen abrufen für 3 Konten');
  });
});
