// The backend serves the page from its static folder; without a build there is nothing to test.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export default function () {
  const index = fileURLToPath(new URL('../../../backend/static/index.html', import.meta.url));
  if (!existsSync(index)) {
    throw new Error(`Kein Web-Build unter ${index}: erst "npm run build" ausführen.`);
  }
}
