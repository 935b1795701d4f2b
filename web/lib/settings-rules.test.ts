// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { changePinError, pinChangedMessage, pinStrengthHint, readonlyPinError } from './pin-rules';
import { thresholdFromProfile, thresholdToSend, unreviewedTone } from './settings';
import { formatMegabytes, progressPercent, progressText } from './update';

describe('update progress figures', () => {
  it.each([
    [{ downloaded: 5_242_880, total: 10_485_760 }, '5.0 MB / 10.0 MB (50%)'],
    // unknown length: total 0.0 MB and 0 % while the downloaded figure grows
    [{ downloaded: 3_500_000, total: 0 }, '3.3 MB / 0.0 MB (0%)'],
    [{ downloaded: 0, total: 0 }, '0.0 MB / 0.0 MB (0%)'],
    [{ downloaded: 1, total: 3 }, '0.0 MB / 0.0 MB (33%)'],
    [{ downloaded: 199, total: 200 }, '0.0 MB / 0.0 MB (100%)']
  ])('%j reads %s', (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it('rounds megabytes to one decimal with a point', () => {
    expect(formatMegabytes(12.34 * 1024 * 1024)).toBe('12.3 MB');
    expect(formatMegabytes(12.96 * 1024 * 1024)).toBe('13.0 MB');
    expect(progressPercent({ downloaded: 0, total: 10 })).toBe(0);
  });
});

describe('PIN change checks', () => {
  it.each([
    // the length check wins even when the repetition differs
    ['1234', 'abc', 'xyz', 'Neue PIN muss mindestens 4 Zeichen haben'],
    ['1234', '5678', '5679', 'Neue PINs stimmen nicht überein'],
    ['1234', '1234', '1234', 'Neue PIN ist identisch zur alten'],
    ['1234', '5678', '5678', null],
    ['', 'ääää', 'ääää', null]
  ])('old %s, new %s / %s', (oldPin, newPin, repeat, expected) => {
    expect(changePinError(oldPin, newPin, repeat)).toBe(expected);
  });

  it.each([
    ['abc', 'abd', 'PIN muss mindestens 4 Zeichen haben'],
    ['abcd', 'abce', 'PINs stimmen nicht überein'],
    ['abcd', 'abcd', null]
  ])('read-only PIN %s / %s', (pin, repeat, expected) => {
    expect(readonlyPinError(pin, repeat)).toBe(expected);
  });

  it.each([
    [0, 'PIN geändert. 0 Bank-Zugange umverschlüsselt.'],
    [1, 'PIN geändert. 1 Bank-Zugang umverschlüsselt.'],
    [2, 'PIN geändert. 2 Bank-Zugange umverschlüsselt.']
  ])('the notice for %i re-encrypted accesses', (count, first) => {
    expect(pinChangedMessage(count)).toBe(`${first}\n\nDu wirst jetzt abgemeldet — bitte mit der neuen PIN neu anmelden.`);
  });
});

describe('PIN strength hint', () => {
  const COMMON = 'Diese PIN ist sehr verbreitet und wird als Erstes ausprobiert. Besser eine weniger naheliegende wählen.';
  const SHORT =
    'Eine so kurze PIN ist schnell durchprobiert, falls jemand eine Kopie der Datenbank erhält. ' +
    'Empfohlen: 6 oder mehr Zeichen.';
  it.each([
    ['', null], // nothing typed, or too short: the length error speaks
    ['123', null],
    ['1234', COMMON],
    ['0000', COMMON],
    ['9876', COMMON],
    ['123456', COMMON],
    ['1987', COMMON],
    ['2580', COMMON],
    ['Passwort', COMMON],
    ['4711', SHORT],
    ['83x7a', SHORT],
    ['4711x9', null],
    ['1379', SHORT],
    ['735194', null]
  ])('PIN %s', (pin, expected) => {
    expect(pinStrengthHint(pin)).toBe(expected);
  });
});

describe('PIN threshold', () => {
  it.each([
    [45, 45],
    [0, 0],
    ['45', 30],
    [null, 30],
    [undefined, 30],
    [Number.NaN, 30]
  ])('a profile value %j shows %j', (value, shown) => {
    expect(thresholdFromProfile(value)).toBe(shown);
  });

  it.each([
    [25, 25],
    [0, 0],
    [12.5, 12.5],
    ['7', 7],
    [null, null],
    [undefined, null],
    ['', null]
  ])('the field value %j is sent as %j', (value, sent) => {
    expect(thresholdToSend(value)).toBe(sent);
  });

  it.each([
    [21, 'danger'],
    [20, ''],
    [1, ''],
    [0, 'accent']
  ])('%i unreviewed bookings are shown as %j', (count, tone) => {
    expect(unreviewedTone(count)).toBe(tone);
  });
});
