// Follows one bank job in the backend (sync, transfer, standing order) until it ends: polls its
// status, sends a typed TAN, answers the payee check, cancels, loads the protocol. Each screen
// only says where the job lives (`JobRoutes`), how its status reads (`readStatus`) and what to
// do at the end; the states below are the same for every kind of job.
import { api } from '../api';
import { failureReason } from '../api-error';
import type { components } from '../api-types';
import type { JobProtocol, ProtocolStep } from '../payments';

/** What the user sees of a job, whatever its kind. */
export type JobState = 'starting' | 'working' | 'tan' | 'app' | 'payee' | 'done' | 'failed' | 'cancelled';

/** How the bank asks for a TAN; `media` lists TAN media to choose from, answered with the number (1, 2, …) of one. */
export type TanForm = components['schemas']['TanForm'];
/** The bank's payee check, asked before a payment goes out. */
export type PayeeCheck = components['schemas']['VopRequest'];
/** The answer of every route that starts a bank job. */
export type JobStarted = components['schemas']['JobStarted'];

export interface JobView {
  state: JobState;
  /** The backend's own word for the state (shown where a screen names states itself). */
  status: string;
  message: string;
  challenge: string | null;
  /** `login_tan` or `transfer_tan`: which approval the bank asks for. */
  tanPhase: string | null;
  tanForm: TanForm | null;
  payee: PayeeCheck | null;
  protocol: ProtocolStep[] | null;
  /** Everything else the status carried (recipient, amount, counts). */
  raw: Record<string, unknown>;
}

export interface JobRoutes {
  status: string;
  submitTan: string;
  cancel: string;
  confirmPayee?: string;
  protocol?: string;
}

export const FINAL_STATES: readonly JobState[] = ['done', 'failed', 'cancelled'];

type Raw = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function base(raw: Raw, state: JobState): JobView {
  return {
    state,
    status: text(raw.status),
    message: text(raw.message),
    challenge: text(raw.tan_challenge) || null,
    tanPhase: text(raw.phase) || null,
    tanForm: (raw.tan_form as TanForm | null | undefined) ?? null,
    payee: (raw.vop_request as PayeeCheck | null | undefined) ?? null,
    protocol: Array.isArray(raw.protocol) ? (raw.protocol as ProtocolStep[]) : null,
    raw
  };
}

const PAYMENT_STATES: Record<string, JobState> = {
  initiated: 'working',
  connecting: 'working',
  tan_requested: 'tan',
  tan_polling: 'app',
  vop_required: 'payee',
  completed: 'done',
  failed: 'failed',
  cancelled: 'cancelled'
};

/** A payment job's status (transfers, standing orders). */
export function readPaymentStatus(raw: Raw): JobView {
  const status = text(raw.status);
  let state = PAYMENT_STATES[status] ?? 'working';
  if (state === 'payee' && !raw.vop_request) state = 'working';
  return base(raw, state);
}

/** A bank sync's status: `idle` and `done` end it, `tan_required` is a TAN or an app approval. */
export function readSyncStatus(raw: Raw): JobView {
  const status = text(raw.status);
  let state: JobState = 'working';
  if (status === 'done' || status === 'idle') state = 'done';
  else if (status === 'error') state = 'failed';
  else if (status === 'tan_required') state = raw.decoupled ? 'app' : 'tan';
  return base(raw, state);
}

export interface BankJobOptions {
  routes: JobRoutes;
  readStatus: (raw: Raw) => JobView;
  /** Pause between the end of one status request and the next. */
  pollMs: number;
  /** Called once when the job has ended (after the protocol was loaded, where there is one). */
  onEnd?: (view: JobView) => void;
}

export class BankJob {
  #options: BankJobOptions;
  #following = false;
  #timer: ReturnType<typeof setTimeout> | undefined;

  view = $state<JobView | null>(null);
  protocol = $state<ProtocolStep[]>([]);
  tanBusy = $state(false);
  tanError = $state('');
  payeeBusy = $state(false);
  cancelling = $state(false);

  constructor(options: BankJobOptions) {
    this.#options = options;
  }

  get state(): JobState {
    return this.view?.state ?? 'starting';
  }

  get finished(): boolean {
    return FINAL_STATES.includes(this.state);
  }

  /** Starts polling now; a status request fails quietly (the client has shown why) and is repeated. */
  follow(): void {
    if (this.#following) return;
    this.#following = true;
    void this.#poll();
  }

  /** Stops polling (leaving the screen); the backend job goes on. */
  stop(): void {
    this.#following = false;
    clearTimeout(this.#timer);
  }

  async #poll(): Promise<void> {
    while (this.#following) {
      try {
        const raw = await api.get<Raw>(this.#options.routes.status);
        if (!this.#following) return;
        const view = this.#options.readStatus(raw);
        this.view = view;
        if (view.protocol) this.protocol = view.protocol;
        if (FINAL_STATES.includes(view.state)) {
          this.#following = false;
          await this.loadProtocol();
          this.#options.onEnd?.(view);
          return;
        }
      } catch (error) {
        console.warn('Poll-Fehler:', failureReason(error));
      }
      if (!this.#following) return;
      await new Promise((resolve) => (this.#timer = setTimeout(resolve, this.#options.pollMs)));
    }
  }

  /** Sends a typed TAN; the next status moves the job on. */
  async sendTan(value: string): Promise<boolean> {
    const tan = value.trim();
    if (!tan || this.tanBusy) return false;
    this.tanBusy = true;
    this.tanError = '';
    try {
      await api.post(this.#options.routes.submitTan, { tan });
      return true;
    } catch (error) {
      this.tanError = failureReason(error);
      return false;
    } finally {
      this.tanBusy = false;
    }
  }

  /** The user's answer to the bank's payee check. */
  async answerPayee(proceed: boolean): Promise<void> {
    const path = this.#options.routes.confirmPayee;
    if (!path || this.payeeBusy) return;
    this.payeeBusy = true;
    try {
      await api.post(path, { proceed });
    } catch (error) {
      console.warn('VoP-Confirm-Fehler:', failureReason(error));
    } finally {
      this.payeeBusy = false;
    }
  }

  /** Asks the backend to cancel; the job's next status shows the end. */
  async cancel(): Promise<void> {
    if (this.cancelling) return;
    this.cancelling = true;
    try {
      await api.post(this.#options.routes.cancel);
    } catch (error) {
      console.warn('Abbruch-Fehler:', failureReason(error));
    } finally {
      this.cancelling = false;
    }
  }

  async loadProtocol(): Promise<void> {
    const path = this.#options.routes.protocol;
    if (!path) return;
    try {
      const answer = await api.get<JobProtocol>(path);
      this.protocol = answer.protocol ?? [];
    } catch {
      // the viewer stays as it was
    }
  }
}

/** The routes of a transfer and of a standing order job: the same shape for both. */
export function paymentRoutes(base: string): JobRoutes {
  return {
    status: `${base}/status`,
    submitTan: `${base}/submit-tan`,
    cancel: `${base}/cancel`,
    confirmPayee: `${base}/confirm-vop`,
    protocol: `${base}/protocol`
  };
}

/** The routes of a bank sync; its protocol comes with each status. */
export function syncRoutes(bankId: number): JobRoutes {
  return {
    status: `/banks/${bankId}/sync/status`,
    submitTan: `/banks/${bankId}/sync/submit-tan`,
    cancel: `/banks/${bankId}/sync/cancel`
  };
}
