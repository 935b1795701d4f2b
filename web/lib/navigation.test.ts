// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { NAV_ENTRIES, isNavAccent, isNavHighlighted, isSettingsHighlighted } from './navigation';

function state(path: string) {
  return Object.fromEntries(
    NAV_ENTRIES.map((e) => [e.label, `${isNavHighlighted(e.target, path) ? 'H' : '-'}${isNavAccent(e.target, path) ? 'A' : '-'}`])
  );
}

describe('active navigation entry', () => {
  it.each([
    ['/dashboard/transfer/recipients', { Empfänger: 'HA', Überweisung: '--', Übersicht: '--' }],
    ['/dashboard/transfer/history', { Überweisung: 'H-', Empfänger: '--' }],
    ['/dashboard/transfer', { Überweisung: 'HA', Empfänger: '--' }],
    ['/dashboard/banks', { Banken: 'HA', Übersicht: '--' }],
    ['/dashboard', { Übersicht: 'HA', Banken: '--' }],
    ['/dashboard/banks/7', { Banken: 'H-' }],
    ['/dashboard/transactionsX', { Buchungen: '--' }]
  ])('on %s', (path, expected) => {
    expect(state(path)).toMatchObject(expected);
    // Exactly one entry is highlighted at most.
    expect(Object.values(state(path)).filter((v) => v.startsWith('H')).length).toBeLessThanOrEqual(1);
  });

  it('highlights settings for itself and below it', () => {
    expect(isSettingsHighlighted('/dashboard/settings')).toBe(true);
    expect(isSettingsHighlighted('/dashboard/settings/x')).toBe(true);
    expect(isSettingsHighlighted('/dashboard/settingsx')).toBe(false);
    expect(Object.values(state('/dashboard/settings')).every((v) => v === '--')).toBe(true);
  });
});
