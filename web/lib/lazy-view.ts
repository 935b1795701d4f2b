// Views shown only on demand (dialogs, panels) load their code when first opened rather
// than with the screen, so the screen paints sooner. A failed load says so, like a
// failed request, and the next opening tries again.
import { notify } from './notify.svelte';

export async function loadView<T>(load: () => Promise<{ default: T }>): Promise<T> {
  try {
    return (await load()).default;
  } catch (error) {
    notify.error('Ansicht konnte nicht geladen werden', error instanceof Error ? error.message : String(error));
    throw error;
  }
}
