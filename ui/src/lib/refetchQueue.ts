// The loads that events ask for, kept within what a flood of events may cost: for each key
// (a conversation, the unread total, presence) one load runs and at most one more waits, however
// many events ask for it, and no more than a few loads start in a second, whatever the server
// sends.

export interface RefetchLimits {
  /** Loads started per second once the burst is spent. */
  perSecond: number;
  /** Loads that may start at once after a quiet spell. */
  burst: number;
  /** Keys that may wait at once; beyond them a request is turned away. */
  maxWaiting: number;
}

export const EVENT_REFETCH_LIMITS: RefetchLimits = { perSecond: 5, burst: 10, maxWaiting: 64 };

type Run = () => Promise<unknown>;

interface Slot {
  running: boolean;
  /** What runs next, when asked for while it ran or waited; the latest asking wins. */
  next: Run | null;
}

export class RefetchQueue {
  private readonly slots = new Map<string, Slot>();
  /** Keys waiting for their turn, in the order they asked. */
  private readonly order: string[] = [];
  private tokens: number;
  private refilledAt: number;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly limits: RefetchLimits = EVENT_REFETCH_LIMITS,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.tokens = limits.burst;
    this.refilledAt = now();
  }

  /**
   * Asks for `run` under `key`: it starts when the key has nothing running and the rate allows;
   * asked again meanwhile, it runs once more after, with the latest `run`. False when it was
   * turned away: too many keys wait already.
   */
  request(key: string, run: Run): boolean {
    if (this.stopped) return false;
    const slot = this.slots.get(key);
    if (slot) {
      slot.next = run;
      if (!slot.running && !this.order.includes(key)) this.order.push(key);
      this.pump();
      return true;
    }
    if (this.order.length >= this.limits.maxWaiting) return false;
    this.slots.set(key, { running: false, next: run });
    this.order.push(key);
    this.pump();
    return true;
  }

  /** Whether something runs or waits under this key. */
  has(key: string): boolean {
    return this.slots.has(key);
  }

  /** How many keys that start with `prefix` wait for their turn. */
  waitingWith(prefix: string): number {
    return this.order.filter((k) => k.startsWith(prefix)).length;
  }

  /** Forgets what waits under keys that start with `prefix`; what runs ends on its own. */
  drop(prefix: string): void {
    for (let i = this.order.length - 1; i >= 0; i--) {
      if (this.order[i].startsWith(prefix)) this.order.splice(i, 1);
    }
    for (const [key, slot] of [...this.slots]) {
      if (!key.startsWith(prefix)) continue;
      if (slot.running) slot.next = null;
      else this.slots.delete(key);
    }
  }

  /** Stops for good: nothing more starts. */
  stop(): void {
    this.stopped = true;
    this.order.length = 0;
    this.slots.clear();
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private refill(): void {
    const now = this.now();
    const earned = ((now - this.refilledAt) / 1000) * this.limits.perSecond;
    if (earned > 0) {
      this.tokens = Math.min(this.limits.burst, this.tokens + earned);
      this.refilledAt = now;
    }
  }

  private pump(): void {
    if (this.stopped) return;
    this.refill();
    let i = 0;
    while (i < this.order.length && this.tokens >= 1) {
      const key = this.order[i];
      const slot = this.slots.get(key);
      if (slot?.running) {
        i++;
        continue;
      }
      if (!slot?.next) {
        this.order.splice(i, 1);
        this.slots.delete(key);
        continue;
      }
      this.order.splice(i, 1);
      this.tokens -= 1;
      this.start(key, slot);
    }
    if (this.order.length > 0 && this.tokens < 1 && !this.timer) {
      const wait = Math.ceil(((1 - this.tokens) / this.limits.perSecond) * 1000);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.pump();
      }, wait);
    }
  }

  private start(key: string, slot: Slot): void {
    const run = slot.next!;
    slot.next = null;
    slot.running = true;
    const settle = () => {
      if (this.stopped) return;
      slot.running = false;
      if (slot.next) {
        if (!this.order.includes(key)) this.order.push(key);
      } else if (!this.order.includes(key)) {
        this.slots.delete(key);
      }
      this.pump();
    };
    let running: Promise<unknown>;
    try {
      running = run();
    } catch {
      running = Promise.resolve();
    }
    void Promise.resolve(running).then(settle, settle);
  }
}
