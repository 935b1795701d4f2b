// The backend serves the page from its static folder; without a build there is nothing to test.
// Migrates one database file for the whole run; every backend starts from a copy of it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BACKEND_DIR, TEMPLATE_DB_ENV, venvPython } from './backend';

export default function () {
  const index = fileURLToPath(new URL('../../../backend/static/index.html', import.meta.url));
  if (!existsSync(index)) {
    throw new Error(`Kein Web-Build unter ${index}: erst "npm run build" ausführen.`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'zv-e2e-template-'));
  const template = join(dir, 'zentavo.db');
  const result = spawnSync(venvPython(), ['-m', 'tests.sqlite_template', template], {
    cwd: BACKEND_DIR,
    env: { ...process.env, PYTHONPATH: BACKEND_DIR },
    encoding: 'utf8'
  });
  if (result.status !== 0) throw new Error(`Datenbank-Vorlage nicht angelegt:\n${result.stderr}`);
  // The test workers start after this and inherit the environment.
  process.env[TEMPLATE_DB_ENV] = template;
  return () => rmSync(dir, { recursive: true, force: true });
}
