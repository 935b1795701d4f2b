// What the page benchmarks share: the backend venv, a real backend on a free port, Chromium.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
export const BACKEND_DIR = join(ROOT, 'backend');
export const PYTHON = join(process.env.ZV_VENV ?? join(homedir(), '.cache/zentavo/backend-venv'), 'bin/python');
export const PIN = '1234';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The backend over `dataDir`, serving the page build in `staticDir` when given; waits for its health check. */
export async function startBackend(dataDir, staticDir) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const env = { ...process.env, ZV_DATA_DIR: dataDir, ...(staticDir ? { ZV_STATIC_DIR: staticDir } : {}) };
  const child = spawn(PYTHON, ['-m', 'uvicorn', 'app.main:app', '--host', '127.0.0.1', '--port', String(port), '--no-access-log'], {
    cwd: BACKEND_DIR,
    env,
    stdio: 'ignore'
  });
  for (let i = 0; i < 600; i++) {
    if (child.exitCode !== null) throw new Error('Backend beendet sich beim Start');
    try {
      // health answers while the service starts; a request beyond it waits for the database
      if ((await fetch(`${url}/api/health`)).ok && (await fetch(`${url}/api/auth/status`)).ok) return { url, child };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGKILL');
  throw new Error('Backend antwortet nicht');
}

/** Sets the PIN of a fresh backend. */
export async function setUp(url) {
  const setup = await fetch(`${url}/api/auth/setup`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ pin: PIN }) });
  if (!setup.ok) throw new Error(`setup: ${setup.status}`);
}

// Chromium 156 builds its address bar's drop-down (a page of its own with some 200 modules)
// for every new tab, also headless: on two cores that work ran beside every measured page
// load. The app's window (WebKitGTK) has no such thing, so the benches leave it out.
const NO_BROWSER_UI = '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup';

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', NO_BROWSER_UI]
  });
}
