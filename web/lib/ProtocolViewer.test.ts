import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import ProtocolViewer from './ProtocolViewer.svelte';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const protocol = [
  { ts: '2026-03-01T10:15:07', step: '→ Überweisung an die Bank', detail: '150.00 EUR an Erika\nIBAN DE89\n\nTermin' },
  { ts: '2026-03-01T10:15:09', step: 'TAN angefordert', detail: '' }
];

describe('ProtocolViewer', () => {
  it('lists each step with its time, colour and the further lines of its detail', () => {
    render(ProtocolViewer, { props: { protocol, label: 'Protokoll — zur Fehleranalyse', open: true } });
    expect(screen.getByText('Protokoll — zur Fehleranalyse (2 Schritte)')).toBeTruthy();
    expect(screen.getByText('10:15:07')).toBeTruthy();
    expect(screen.getByText('→ Überweisung an die Bank').className).toContain('c-blue');
    expect(screen.getByText('TAN angefordert').className).toContain('c-yellow');
    expect(screen.getByText('150.00 EUR an Erika')).toBeTruthy();
    // empty lines of the detail are left out
    expect([...document.querySelectorAll('.more')].map((d) => d.textContent)).toEqual(['IBAN DE89', 'Termin']);
    expect(document.querySelector('details')!.open).toBe(true);
  });

  it('shows a step that ended as success or failure in that colour, whatever else it names', () => {
    const steps = ['✓ TAN bestätigt', 'Überweisung erfolgreich', '✗ TAN falsch', 'Fehler beim Senden', '📱 Warte auf Freigabe',
      '← Antwort der Bank', '🔍 Ergebnis der Empfänger-Prüfung', 'Dialog beendet'];
    render(ProtocolViewer, { props: { protocol: steps.map((step) => ({ ts: '2026-03-01T10:00:00', step, detail: '' })), open: true } });
    const colours = steps.map((step) => screen.getByText(step).className.match(/c-(\w+)/)?.[1]);
    expect(colours).toEqual(['green', 'green', 'red', 'red', 'yellow', 'cyan', 'purple', 'accent']);
  });

  it('copies the whole protocol without opening or closing the list', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    render(ProtocolViewer, { props: { protocol } });
    await fireEvent.click(screen.getByRole('button', { name: /Kopieren/ }));
    expect(writeText).toHaveBeenCalledWith(
      '2026-03-01T10:15:07 [→ Überweisung an die Bank]\n150.00 EUR an Erika\nIBAN DE89\n\nTermin\n\n' +
        '2026-03-01T10:15:09 [TAN angefordert]\n'
    );
    expect(document.querySelector('details')!.open).toBe(false);
  });
});
