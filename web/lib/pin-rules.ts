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

/** The notice after a PIN change; `count` bank accesses were re-encrypted. */
export function pinChangedMessage(count: number): string {
  return (
    `PIN geändert. ${count} Bank-Zugang${count === 1 ? '' : 'e'} umverschlüsselt.\n\n` +
    'Du wirst jetzt abgemeldet — bitte mit der neuen PIN neu anmelden.'
  );
}
