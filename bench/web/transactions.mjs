// Transactions screen benchmark; prints figures, never fails on them.
//   - first paint of /dashboard/transactions with 100 000 bookings in the database
//     (navigation start to the first rows painted),
//   - with 2 000 rows loaded: a filter change (direction) to the updated list painted,
//   - DOM element count with 2 000 rows loaded,
//   - scrolling through the list: p95 of the time between painted frames.
// With --compare DIR the same figures are taken a second time with the page build in
// DIR (for example the screen as it rendered every row) and printed beside them; the page
// loads of the two builds take turns, so both meet the same load on the machine.
// After each measured load the page stays open until its requests have ended (the rest of
// the rows, the totals, the frame's background work) and the backend has had a quiet moment,
// so the next load does not meet the work the one before left in the backend: a user does
// not open the screen again within milliseconds. --back-to-back closes the page right after
// its first rows painted, as the bench did before.
// Needs the web build (npm run build) and the backend venv.
// Run: node bench/web/transactions.mjs [--bookings N] [--runs N] [--compare DIR] [--back-to-back]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { BACKEND_DIR, PIN, PYTHON, ROOT, launchChromium, setUp, startBackend } from './support.mjs';

const SEED = join(ROOT, 'tests/e2e/support/seed_many_bookings.py');
const { values: args } = parseArgs({
  options: {
    bookings: { type: 'string', default: '100000' },
    runs: { type: 'string', default: '5' },
    compare: { type: 'string' },
    'back-to-back': { type: 'boolean', default: false }
  }
});
const BOOKINGS = Number(args.bookings);
const RUNS = Number(args.runs);
const BACK_TO_BACK = args['back-to-back'];
// The page's requests count as ended once none has been open for this long.
const QUIET_MS = 300;

function seed(dataDir) {
  const result = spawnSync(PYTHON, [SEED], {
    cwd: BACKEND_DIR,
    env: { ...process.env, ZV_DATA_DIR: dataDir, PYTHONPATH: `${BACKEND_DIR}:${join(ROOT, 'tests/e2e/support')}` },
    input: JSON.stringify({ count: BOOKINGS, days: 1800, transfer_every: 50 }),
    encoding: 'utf8',
    maxBuffer: 1 << 24
  });
  if (result.status !== 0) throw new Error(`seed_many_bookings.py: ${result.stderr}`);
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round((p / 100) * (sorted.length - 1)))];
};

// Rows of either page: the list rows of a virtual list or of a table.
const ROWS = '.vlist .row, main table tr';

/** Waits in the page, frame by frame, until `ready()` holds; answers ms since `t0` at that frame. */
const UNTIL_READY = `(t0, ready) => new Promise((resolve) => {
  const check = () => (ready() ? resolve(performance.now() - t0) : requestAnimationFrame(check));
  requestAnimationFrame(check);
})`;

/** One build under test: its backend over its own copy of the data, its browser and context. */
async function openBuild(staticDir) {
  const dataDir = mkdtempSync(join(tmpdir(), 'zv-bench-tx-'));
  const { url, child } = await startBackend(dataDir, staticDir);
  const browser = await launchChromium();
  const close = async () => {
    await browser.close();
    child.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    await setUp(url);
    const t0 = performance.now();
    seed(dataDir);
    console.log(`  ${BOOKINGS} Buchungen angelegt in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const login = await context.request.post(`${url}/api/auth/login`, { data: { pin: PIN } });
    if (!login.ok()) throw new Error(`login: ${login.status()}`);
    // Notes, from navigation start, when the frame with the first rows has been painted: the
    // animation frame runs before its style, layout and paint, a task queued from it after them.
    await context.addInitScript((rows) => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector(rows)) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__zvRowsPainted = performance.now()), 0));
      }).observe(document, { childList: true, subtree: true });
    }, ROWS);
    return { url, context, close, figures: { firstPaint: [], filter: [], nodes: 0, scroll: [] } };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Counts the open requests of `page`; wait() resolves once none has been open for QUIET_MS. */
function watchRequests(page) {
  let open = 0;
  page.on('request', () => open++);
  page.on('requestfinished', () => open--);
  page.on('requestfailed', () => open--);
  return {
    async wait() {
      const deadline = Date.now() + 60_000;
      let since = Date.now();
      while (Date.now() - since < QUIET_MS) {
        if (Date.now() > deadline) throw new Error('Anfragen der Seite enden nicht');
        if (open > 0) since = Date.now();
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
  };
}

/** One page load of the screen: ms from navigation start to the first rows painted. */
async function firstPaint({ url, context }) {
  const page = await context.newPage();
  const requests = watchRequests(page);
  try {
    await page.goto(`${url}/dashboard/transactions?filter=all`);
    await page.waitForFunction(() => window.__zvRowsPainted !== undefined, null, { timeout: 60_000 });
    const painted = await page.evaluate(() => window.__zvRowsPainted);
    if (!BACK_TO_BACK) await requests.wait();
    return painted;
  } finally {
    await page.close();
  }
}

/** Filter change, DOM size and scrolling with 2 000 rows loaded. */
async function measureList({ url, context, figures }) {
  const page = await context.newPage();
  await page.goto(`${url}/dashboard/transactions?filter=all`);
  await page.waitForFunction((sel) => document.querySelector(sel) !== null, ROWS, { timeout: 60_000 });
  // "Alle" as period: 2 000 rows loaded of all the bookings (the first screen, then the rest behind it)
  const listed = page.waitForResponse((r) => /\/api\/transactions\?limit=1950&before=/.test(r.url()), { timeout: 60_000 });
  await page.getByLabel('Zeitraum').selectOption('all');
  await listed;
  await page.waitForFunction(() => !document.querySelector('main')?.textContent?.includes('Lade…'), null, { timeout: 60_000 });
  await page.waitForTimeout(500);
  figures.nodes = await page.evaluate(() => document.querySelectorAll('*').length);

  for (let run = 0; run < RUNS * 2; run++) {
    const direction = run % 2 === 0 ? 'in' : 'out';
    figures.filter.push(
      await page.evaluate(
        async ({ direction, rows, until }) => {
          const wait = eval(until);
          const select = document.querySelector('select[aria-label="Richtung"]');
          const t0 = performance.now();
          select.value = direction;
          select.dispatchEvent(new Event('change', { bubbles: true }));
          return wait(t0, () => {
            if (document.querySelector('main').textContent.includes('Lade…')) return false;
            const amounts = [...document.querySelectorAll(rows)].map((r) => r.querySelector('.amount, td:last-child')?.textContent ?? '');
            const shown = amounts.filter((a) => a.includes('€'));
            return shown.length > 0 && shown.every((a) => a.trim().startsWith('-') === (direction === 'out'));
          });
        },
        { direction, rows: ROWS, until: UNTIL_READY }
      )
    );
  }

  // Scrolling: 240 frames, 60 px per frame, frame to frame times.
  figures.scroll = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const main = document.querySelector('main');
        main.scrollTop = 0;
        const gaps = [];
        let last = 0;
        let frames = 0;
        const step = (now) => {
          if (last) gaps.push(now - last);
          last = now;
          main.scrollTop += 60;
          if (++frames < 240) requestAnimationFrame(step);
          else resolve(gaps);
        };
        requestAnimationFrame(step);
      })
  );
  await page.close();
}

const builds = [['diese Seite', undefined]];
if (args.compare) builds.push([`Vergleich (${args.compare})`, args.compare]);
const opened = [];
for (const [name, dir] of builds) {
  console.log(`${name}:`);
  try {
    opened.push([name, await openBuild(dir)]);
  } catch (error) {
    // one build failing (for example its page crashing) still leaves the other's figures
    console.log(`  fehlgeschlagen: ${error.message.split('\n')[0]}`);
  }
}
const results = [];
try {
  // First paint: the builds' page loads take turns, each pair in alternating order, so a
  // change in the machine's load meets both alike. The first load of each warms its caches.
  const failed = new Set();
  for (let run = 0; run <= RUNS; run++) {
    const order = run % 2 === 0 ? opened : [...opened].reverse();
    for (const [name, build] of order) {
      if (failed.has(name)) continue;
      try {
        const painted = await firstPaint(build);
        if (run > 0) build.figures.firstPaint.push(painted);
      } catch (error) {
        failed.add(name);
        console.log(`${name}: fehlgeschlagen: ${error.message.split('\n')[0]}`);
      }
    }
  }
  for (const [name, build] of opened) {
    if (failed.has(name)) continue;
    try {
      await measureList(build);
      const f = build.figures;
      console.log(`${name}: gemessen: ${f.firstPaint.length} erste Aufrufe, ${f.filter.length} Filterwechsel, ${f.scroll.length} Frames`);
      results.push([name, f]);
    } catch (error) {
      console.log(`${name}: fehlgeschlagen: ${error.message.split('\n')[0]}`);
    }
  }
} finally {
  for (const [, build] of opened) await build.close();
}

const median = (v) => percentile(v, 50);
const rows = [
  ['erste Zeilen gemalt, Median ms (Ziel < 400)', (f) => median(f.firstPaint)],
  ['erste Zeilen gemalt, 25. / 75. Perzentil ms', (f) => [percentile(f.firstPaint, 25), percentile(f.firstPaint, 75)]],
  ['Filterwechsel bis gemalt, Median ms (Ziel < 100)', (f) => median(f.filter)],
  ['Filterwechsel bis gemalt, p95 ms', (f) => percentile(f.filter, 95)],
  ['DOM-Elemente mit 2.000 Zeilen (Ziel < 3.000)', (f) => f.nodes],
  ['Scrollen: Frame-Abstand p95 ms (Ziel < 20)', (f) => percentile(f.scroll, 95)]
];
const pause = BACK_TO_BACK ? 'Seite gleich nach dem Malen geschlossen' : 'nächster Aufruf nach dem Ende der Anfragen';
console.log(`\nBuchungen-Bildschirm, ${BOOKINGS} Buchungen in der Datenbank, ${RUNS} Läufe (Chromium, headless; ${pause})`);
console.log(''.padEnd(52) + results.map(([n]) => n.slice(0, 24).padStart(26)).join(''));
for (const [label, pick] of rows) {
  const cell = (f) => {
    const values = [pick(f)].flat();
    return values.map((v) => (Number.isFinite(v) ? v.toFixed(0) : 'n/a')).join(' / ').padStart(26);
  };
  console.log(label.padEnd(52) + results.map(([, f]) => cell(f)).join(''));
}
console.log(`Last: ${loadavg()[0].toFixed(1)} auf der Maschine`);

// One line per target, the same in every bench, so bench/run_all.sh can collect them.
const targets = [
  ['first rows painted, median', (f) => median(f.firstPaint), 'ms', 400],
  ['filter change to painted, median', (f) => median(f.filter), 'ms', 100],
  ['DOM elements with 2 000 rows', (f) => f.nodes, '', 3000],
  ['scroll frame interval p95', (f) => percentile(f.scroll, 95), 'ms', 20]
];
const own = results.find(([name]) => name === builds[0][0])?.[1];  // this build, not the comparison
if (!own) console.log('TARGET transactions screen: no figures (target: measured): NOT met');
for (const [label, pick, unit, limit] of own ? targets : []) {
  const value = pick(own);
  const met = Number.isFinite(value) && value < limit;
  console.log(`TARGET transactions screen, ${BOOKINGS} bookings, ${label}: ${value.toFixed(0)}${unit && ' ' + unit} ` +
    `(target < ${limit}${unit && ' ' + unit}): ${met ? 'met' : 'NOT met'}`);
}
