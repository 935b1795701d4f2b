// The FinTS test bank (backend/app/demo_bank) as its own process, for page
// tests that sync against a bank. It prints its address once it listens.
import { type ChildProcess, spawn } from 'node:child_process';
import { BACKEND_DIR, venvPython } from './backend';

/** The test bank's fixed login (see backend/app/demo_bank/bank.py). */
export const TESTBANK = { blz: '12030000', login: 'testuser', pin: '12345', tan: '123456' };

export interface FintsTestBank {
  url: string;
  stop(): Promise<void>;
}

export interface FintsBankOptions {
  bookings?: number;
  tan?: 'typed' | 'decoupled' | 'photo' | 'qr' | 'flicker' | 'manual';
  /** the payee check's result for every order */
  vop?: 'match' | 'close_match' | 'no_match' | 'not_possible';
  /** the bank's explanation of a payee check result */
  vopNotice?: string;
  /** names of TAN media: the bank then wants one named (the page offers the choice) */
  tanMedia?: string[];
  /** app approvals: "still pending" answers before the approval */
  pendingPolls?: number;
  /** electronic statements (PDF and camt.053 of the last three months) with receipts */
  eStatements?: boolean;
  /** the account list adds an account with wrong IBAN check digits and three unusable entries */
  oddAccounts?: boolean;
  /** a 3xxx note of the bank at every dialog start, "CODE:Text" */
  note?: string;
}

export async function startFintsBank(options: FintsBankOptions = {}): Promise<FintsTestBank> {
  const args = ['-m', 'app.demo_bank', '--port', '0', '--bookings', String(options.bookings ?? 20)];
  args.push('--tan', options.tan ?? 'typed');
  if (options.vop) args.push('--vop', options.vop);
  if (options.vopNotice) args.push('--vop-notice', options.vopNotice);
  if (options.tanMedia) args.push('--tan-media', options.tanMedia.join(','));
  if (options.pendingPolls !== undefined) args.push('--pending-polls', String(options.pendingPolls));
  if (options.eStatements) args.push('--e-statements');
  if (options.oddAccounts) args.push('--odd-accounts');
  if (options.note) args.push('--note', options.note);
  const child: ChildProcess = spawn(venvPython(), args, {
    cwd: BACKEND_DIR,
    env: { ...process.env, PYTHONUNBUFFERED: '1' },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let output = '';
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Testbank startet nicht:\n${output}`)), 30_000);
    child.stdout!.on('data', (chunk) => {
      output += chunk;
      const found = /ZV_FINTS_BANK_URL=(\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.stderr!.on('data', (chunk) => (output += chunk));
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Testbank beendet (${code}):\n${output}`));
    });
  });
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
  };
}
