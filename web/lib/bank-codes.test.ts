// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorHeading, errorLine } from './bank-codes';

describe('error codes in German', () => {
  it.each([
    ['wrong_tan', 'TAN falsch'],
    ['status_unknown', 'Status unbekannt'],
    ['9941', 'Von der Bank abgelehnt'],
    ['3956', 'Meldung der Bank'],
    ['something_new', 'Fehler'],
    [null, 'Fehler'],
    ['', 'Fehler']
  ])('%s reads "%s"', (code, heading) => {
    expect(errorHeading(code)).toBe(heading);
  });

  it('leaves out an empty message instead of a dangling colon', () => {
    expect(errorLine('wrong_tan', '  ')).toEqual({ heading: 'TAN falsch', text: '' });
    expect(errorLine('refused', 'Konto gesperrt')).toEqual({ heading: 'Von der Bank abgelehnt', text: 'Konto gesperrt' });
  });
});
