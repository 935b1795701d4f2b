// Checks of the first-run PIN, in the order the user should hear about them.
export const MIN_PIN_LENGTH = 4;

export function setupPinError(pin: string, repeat: string): string | null {
  if (pin.length < MIN_PIN_LENGTH) return 'PIN zu kurz (min. 4)';
  if (pin !== repeat) return 'PINs stimmen nicht überein';
  return null;
}

/** Checks of the settings' PIN change, in this order; null when the change may be sent. */
export function changePinError(oldPin: string, newPin: string, repeat: string): string | null {
  if (newPin.length < MIN_PIN_LENGTH) return 'Neue PIN muss mindestens 4 Zeichen haben';
  if (newPin !== repeat) return 'Neue PINs stimmen nicht überein';
  if (newPin === oldPin) return 'Neue PIN ist identisch zur alten';
  return null;
}

/** Checks of the read-only second PIN. */
export function readonlyPinError(pin: string, repeat: string): string | null {
  if (pin.length < MIN_PIN_LENGTH) return 'PIN muss mindestens 4 Zeichen haben';
  if (pin !== repeat) return 'PINs stimmen nicht überein';
  return null;
}

// Whoever copies the database can try PINs offline, as fast as the key derivation
// allows (see the README): a short or common PIN is named, not refused.
export const RECOMMENDED_PIN_LENGTH = 6;
const COMMON_PINS = new Set([
  '1212', '2580', '0852', '1004', '6969', '1122', '1313', '2000', '112233', '121212', '123123', '159753',
  '696969', 'passwort', 'password', 'qwertz', 'qwerty', 'abc123'
]);

function isRun(pin: string): boolean {
  // 0000, 1234, 9876, aaaa: each character the same step from the one before
  const codes = [...pin].map((c) => c.charCodeAt(0));
  const step = codes[1] - codes[0];
  return Math.abs(step) <= 1 && codes.every((code, i) => i === 0 || code - codes[i - 1] === step);
}

function isYear(pin: string): boolean {
  return /^(19|20)\d\d$/.test(pin);
}

/** A warning about a weak but allowed PIN, or null. */
export function pinStrengthHint(pin: string): string | null {
  if (pin.length < MIN_PIN_LENGTH) return null; // the length error speaks then
  if (COMMON_PINS.has(pin.toLowerCase()) || isRun(pin) || isYear(pin)) {
    return 'Diese PIN ist sehr verbreitet und wird als Erstes ausprobiert. Besser eine weniger naheliegende wählen.';
  }
  if (pin.length < RECOMMENDED_PIN_LENGTH) {
    return (
      'Eine so kurze PIN ist schnell durchprobiert, falls jemand eine Kopie der Datenbank erhält. ' +
      `Empfohlen: ${RECOMMENDED_PIN_LENGTH} oder mehr Zeichen.`
    );
  }
  return null;
}

/** The notice after a PIN change; `count` bank accesses were re-encrypted. */
export function pinChangedMessage(count: number): string {
  return (
    `PIN geändert. ${count} Bank-Zugang${count === 1 ? '' : 'e'} umverschlüsselt.\n\n` +
    'Du wirst jetzt abgemeldet — bitte mit der neuen PIN neu anmelden.'
  );
}
