// Starts the real backend on a free loopback port with a fresh data directory.
import { type ChildProcess, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const BACKEND_DIR = fileURLToPath(new URL('../../../backend', import.meta.url));
const SEED_SCRIPT = fileURLToPath(new URL('./seed.py', import.meta.url));
/** Names the migrated database file each backend starts from (set by the global set-up). */
export const TEMPLATE_DB_ENV = 'ZV_E2E_TEMPLATE_DB';

export function venvPython(): string {
  const venv = process.env.ZV_VENV ?? join(homedir(), '.cache/zentavo/backend-venv');
  return join(venv, 'bin/python');
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

// Health answers as soon as the service takes requests; its database is open
// (and a test may seed it) once a request beyond health has its answer.
async function waitForService(url: string, child: ChildProcess, output: () => string): Promise<void> {
  const deadline = Date.now() + 90_000; // a start on a loaded machine may take half a minute
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`Backend beendet (${child.exitCode}):\n${output()}`);
    try {
      const response = await fetch(`${url}/api/health`);
      if (response.ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const started = await fetch(`${url}/api/auth/status`).catch((error) => error as Error);
  if (started instanceof Response && started.ok) return;
  const why = started instanceof Response ? `${started.status} ${await started.text()}` : String(started);
  throw new Error(`Backend nicht gestartet (${url}): ${why}\n${output()}`);
}

/**
 * Runs a seeding script with the backend's interpreter and service layer against
 * `dataDir`: `input` goes in as JSON on stdin, the JSON it prints comes back.
 */
export function runSeedScript(script: string, dataDir: string, input: unknown): unknown {
  const result = spawnSync(venvPython(), [script], {
    cwd: BACKEND_DIR,
    env: { ...process.env, ZV_DATA_DIR: dataDir, PYTHONPATH: BACKEND_DIR },
    input: JSON.stringify(input),
    encoding: 'utf8'
  });
  if (result.status !== 0) throw new Error(`${script} fehlgeschlagen:\n${result.stderr}`);
  return JSON.parse(result.stdout);
}

export interface Backend {
  url: string;
  dataDir: string;
  /** POST/GET against the API from the test itself (no browser, no cookie). */
  call(method: string, path: string, body?: unknown): Promise<Response>;
  /** Runs seed.py (banks and accounts) against the same data directory; returns its JSON output. */
  seed(spec: unknown): unknown;
  stop(): Promise<void>;
}

export async function startBackend(): Promise<Backend> {
  const dataDir = mkdtempSync(join(tmpdir(), 'zv-e2e-'));
  const template = process.env[TEMPLATE_DB_ENV];
  if (template) copyFileSync(template, join(dataDir, 'zentavo.db'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  let log = '';
  const child = spawn(
    venvPython(),
    ['-m', 'uvicorn', 'app.main:app', '--host', '127.0.0.1', '--port', String(port), '--no-access-log'],
    { cwd: BACKEND_DIR, env: { ...process.env, ZV_DATA_DIR: dataDir, PYTHONUNBUFFERED: '1' }, stdio: ['ignore', 'pipe', 'pipe'] }
  );
  child.stdout!.on('data', (d) => (log += d));
  child.stderr!.on('data', (d) => (log += d));
  try {
    await waitForService(url, child, () => log);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }

  let stopped = false;
  return {
    url,
    dataDir,
    call: (method, path, body) =>
      fetch(`${url}/api${path}`, {
        method,
        headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body)
      }),
    seed: (spec) => runSeedScript(SEED_SCRIPT, dataDir, spec),
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    }
  };
}
