// Page benchmarks; prints figures, never fails on them.
//   1. Time to first render of /dashboard with 30 accounts in 6 banks, in Chromium,
//      measured from navigation start (real backend, fresh data directory).
//   2. JS bundle size of the entry and of the dashboard route, raw, gzip and brotli.
// Needs the web build (npm run build) and the backend venv. Run: node bench/web/run.mjs [runs]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { BACKEND_DIR, PIN, PYTHON, ROOT, launchChromium, setUp, startBackend } from './support.mjs';

const SEED = join(ROOT, 'tests/e2e/support/seed.py');
const RUNS = Number(process.argv[2] ?? 10);

// ---- bundle sizes --------------------------------------------------------------

const CLIENT_DIR = join(ROOT, '.svelte-kit/output/client');
const GENERATED = '.svelte-kit/generated/client-optimized/';

function closure(manifest, keys, into = new Set()) {
  for (const key of keys) {
    const chunk = manifest[key];
    if (!chunk || into.has(chunk.file)) continue;
    into.add(chunk.file);
    closure(manifest, chunk.imports ?? [], into);
  }
  return into;
}

function sizes(files) {
  let raw = 0, gzip = 0, brotli = 0;
  for (const file of files) {
    const data = readFileSync(join(CLIENT_DIR, file));
    raw += data.length;
    gzip += gzipSync(data, { level: 9 }).length;
    brotli += brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { files: files.length, raw, gzip, brotli };
}

function bundleReport() {
  const manifest = JSON.parse(readFileSync(join(CLIENT_DIR, '.vite/manifest.json'), 'utf8'));
  const app = readFileSync(join(ROOT, GENERATED, 'app.js'), 'utf8');
  const route = /"\/dashboard": \[(\d+),\[([\d,]*)\]/.exec(app);
  if (!route) throw new Error('Route /dashboard nicht im Build gefunden');
  const nodeKey = (n) => `${GENERATED}nodes/${n}.js`;

  const entryKey = Object.keys(manifest).find((k) => k.endsWith('runtime/client/entry.js'));
  const entry = closure(manifest, [entryKey, `${GENERATED}app.js`]);
  // The root layout (toasts, session gate) loads with every page.
  const root = closure(manifest, [nodeKey(0)]);
  const dashboard = closure(manifest, [...route[2].split(',').filter(Boolean).map(nodeKey), nodeKey(route[1])]);
  const without = (set, ...others) => [...set].filter((f) => !others.some((o) => o.has(f)));

  return [
    ['entry (start + app)', sizes([...entry])],
    ['root layout', sizes(without(root, entry))],
    ['dashboard route (frame + page)', sizes(without(dashboard, entry, root))],
    ['total for /dashboard', sizes([...new Set([...entry, ...root, ...dashboard])])]
  ];
}

// ---- time to first render ---------------------------------------------------------

function seedAccounts(dataDir) {
  const banks = Array.from({ length: 6 }, (_, b) => ({
    name: `Bank ${b + 1}`,
    accounts: Array.from({ length: 5 }, (_, a) => ({ label: `Konto ${b + 1}.${a + 1}`, balance: (b * 1000 + a * 37.5 - 50).toFixed(2) }))
  }));
  const result = spawnSync(PYTHON, [SEED], {
    cwd: BACKEND_DIR,
    env: { ...process.env, ZV_DATA_DIR: dataDir, PYTHONPATH: BACKEND_DIR },
    input: JSON.stringify(banks),
    encoding: 'utf8'
  });
  if (result.status !== 0) throw new Error(`seed.py: ${result.stderr}`);
}

// Records, relative to navigation start, the frame after which the dashboard
// frame and then all 30 account rows are in the document.
const PROBE = `
  window.__zvBench = {};
  new MutationObserver(() => {
    const b = window.__zvBench;
    const mark = (name) => requestAnimationFrame(() => { b[name] ??= performance.now(); });
    if (!b.frameSeen && document.querySelector('nav')) { b.frameSeen = true; mark('frame'); }
    if (!b.rowsSeen && document.querySelectorAll('[data-account-id]').length >= 30) { b.rowsSeen = true; mark('accounts'); }
  }).observe(document, { childList: true, subtree: true });
`;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(0)} ms  min ${sorted[0].toFixed(0)} ms  max ${sorted.at(-1).toFixed(0)} ms`;
}

async function renderTimes() {
  const dataDir = mkdtempSync(join(tmpdir(), 'zv-bench-'));
  const { url, child } = await startBackend(dataDir);
  const browser = await launchChromium();
  try {
    await setUp(url);
    seedAccounts(dataDir);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(PROBE);
    const login = await context.request.post(`${url}/api/auth/login`, { data: { pin: PIN } });
    if (!login.ok()) throw new Error(`login: ${login.status()}`);

    const measured = { fcp: [], frame: [], accounts: [] };
    for (let run = 0; run <= RUNS; run++) {
      const page = await context.newPage();
      await page.goto(`${url}/dashboard`);
      await page.waitForFunction(() => window.__zvBench.accounts !== undefined, null, { timeout: 30_000 });
      const result = await page.evaluate(() => ({
        ...window.__zvBench,
        fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime
      }));
      await page.close();
      if (run === 0) continue; // warm-up: fills caches like a second start of the app would
      for (const key of Object.keys(measured)) if (typeof result[key] === 'number') measured[key].push(result[key]);
    }
    return measured;
  } finally {
    await browser.close();
    child.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  }
}

// ---- report -----------------------------------------------------------------------

if (!existsSync(join(CLIENT_DIR, '.vite/manifest.json'))) {
  console.error('Kein Web-Build gefunden: erst "npm run build" ausführen.');
  process.exit(1);
}

console.log('JS-Bundle (Bytes)                       Dateien        roh       gzip     brotli');
for (const [name, s] of bundleReport()) {
  console.log(`${name.padEnd(38)} ${String(s.files).padStart(7)} ${String(s.raw).padStart(10)} ${String(s.gzip).padStart(10)} ${String(s.brotli).padStart(10)}`);
}

const times = await renderTimes();
console.log(`\n/dashboard mit 30 Konten in 6 Banken, ${RUNS} Läufe, ab Navigationsstart (Chromium, headless):`);
console.log(`  first contentful paint          ${stats(times.fcp)}`);
console.log(`  Rahmen sichtbar                 ${stats(times.frame)}`);
console.log(`  alle 30 Konten gerendert        ${stats(times.accounts)}`);
