// Rules of the settings page that are worth keeping apart from its markup.
import type { components } from './api-types';

type Schemas = components['schemas'];

export type Profile = Schemas['ProfileOut'];
export type CaldavSettings = Schemas['CaldavOut'];
export type AppInfo = Schemas['AppInfo'];
export type ReadonlyStatus = Schemas['ReadonlyStatusOut'];
export type PinChanged = Schemas['ChangePinOut'];

export const DEFAULT_PIN_THRESHOLD = 30;

/** The stored threshold, when the profile holds a number; else the default stays. */
export function thresholdFromProfile(value: unknown, fallback = DEFAULT_PIN_THRESHOLD): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/**
 * The threshold field's value as it goes to the backend: the number as typed, an
 * empty (or unreadable) field as null, which the backend refuses with its message.
 */
export function thresholdToSend(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return null;
}

/** Colour class of the "Zu kontieren" figure: red above 20, accent at 0. */
export function unreviewedTone(count: number): 'danger' | 'accent' | '' {
  if (count > 20) return 'danger';
  if (count === 0) return 'accent';
  return '';
}
