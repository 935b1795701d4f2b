// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { calendarDraft, relatedLine, sourceWord } from './detail-texts';
import { signedEuro } from './money';
import { matchCountText, restLine, ruleCreatedText, ruleDeletedText, ruleFromBookingQuestion, sampleLine } from './rule-texts';

describe('rule texts', () => {
  it('asks before making a rule from a booking in four lines', () => {
    expect(ruleFromBookingQuestion('Stromio GmbH', 'Strom, Gas, Wasser')).toBe(
      'Regel anlegen: Empfänger enthält „Stromio GmbH" → Kategorie Strom, Gas, Wasser\n\n' +
        'OK = auch rückwirkend auf unkontierte Buchungen anwenden\nAbbrechen = nur für zukünftige Abrufe'
    );
    expect(ruleCreatedText(4)).toBe('Regel angelegt. 4 weitere Buchungen zugewiesen.');
    expect(ruleCreatedText(null)).toBe('Regel angelegt.');
  });

  it('counts matches and lists samples with the rest', () => {
    expect([matchCountText(0), matchCountText(1), matchCountText(2)]).toEqual([
      '0 Buchungen würden matchen',
      '1 Buchung würden matchen',
      '2 Buchungen würden matchen'
    ]);
    expect(sampleLine({ booking_date: '2025-03-01', counterparty: null, amount: -1234.5 })).toBe(
      '· 01.03.2025 — — (-1.234,50 €)'
    );
    const sample = [{ booking_date: '2025-03-01', counterparty: 'A', amount: 1 }];
    expect(restLine({ count: 12, sample })).toBe('… und 11 weitere');
    expect(restLine({ count: 1, sample })).toBeNull();
  });

  it('reports a deletion with the number undone only for undo', () => {
    expect(ruleDeletedText('undo', 3)).toBe('Regel gelöscht — 3 Buchungen wieder unkontiert.');
    expect(ruleDeletedText('undo', 0)).toBe('Regel gelöscht.');
    expect(ruleDeletedText('keep', 3)).toBe('Regel gelöscht.');
  });
});

describe('detail texts', () => {
  const detail = {
    id: 7, amount: -1234.5, booking_date: '2025-03-07', value_date: '2025-03-08', counterparty: null,
    counterparty_iban: null, purpose: '', end_to_end_id: null, mandate_id: null, fints_id: null, reviewed: false,
    category: null, category_source: null, account: null, bank: null, related_transaction: null
  };

  it('writes the large amount with U+2212 and plain amounts with their own sign', () => {
    expect(signedEuro('-1234.5')).toBe('\u2212 1.234,50 €');
    expect(signedEuro(0)).toBe('+ 0,00 €');
    expect(relatedLine({ account_label: null, amount: 1234.5, booking_date: '2025-03-09' })).toBe(
      'Konto — · 1.234,50 € · 09.03.2025'
    );
  });

  it('names the category source, unknown values as they come', () => {
    expect(['manual', 'rule', 'transfer', 'import'].map(sourceWord)).toEqual(['manuell', 'Regel', 'Pairing', 'import']);
  });

  it('prefills the calendar form', () => {
    expect(calendarDraft(detail)).toEqual({
      title: 'Termin — -1.234,50 €',
      description: 'IBAN: —\nBuchung am 07.03.2025',
      date: '2025-03-07',
      time: '',
      duration: 30,
      recurrence: 'none',
      alarm: 'none'
    });
    const full = { ...detail, counterparty: 'Stromio', counterparty_iban: 'DE02', purpose: 'Abschlag März', amount: 80 };
    expect(calendarDraft(full).title).toBe('Stromio — 80,00 €');
    expect(calendarDraft(full).description).toBe('Abschlag März\nIBAN: DE02\nBuchung am 07.03.2025');
  });
});
