// Checks of the first-run PIN, in the order the user should hear about them.
export const MIN_PIN_LENGTH = 4;

export function setupPinError(pin: string, repeat: string): string | null {
  if (pin.length < MIN_PIN_LENGTH) return 'PIN zu kurz (min. 4)';
  if (pin !== repeat) return 'PINs stimmen nicht überein';
  return null;
}
