// Download and disk-write rates of the running install, sampled every 500 ms from the store's
// byte counters rather than on every event.
export interface ByteCounters {
  download: number;
  disk: number;
}

export interface ThroughputSnapshot {
  /** The last rates in bytes per second, oldest first. */
  download: readonly number[];
  disk: readonly number[];
}

export const SAMPLE_INTERVAL_MS = 500;
export const SAMPLE_SLOTS = 40;

const EMPTY: ThroughputSnapshot = { download: [], disk: [] };

export class ThroughputSampler {
  private snapshot: ThroughputSnapshot = EMPTY;
  private previous: (ByteCounters & { at: number }) | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private listeners = new Set<() => void>();

  constructor(private readonly now: () => number = () => performance.now()) {}

  begin(counters: () => ByteCounters | null | undefined): void {
    this.stop();
    this.previous = null;
    this.publish(EMPTY);
    this.timer = setInterval(() => this.sample(counters()), SAMPLE_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  get running(): boolean {
    return this.timer !== null;
  }

  private sample(counters: ByteCounters | null | undefined): void {
    if (!counters) {
      this.previous = null;
      return;
    }
    const at = this.now();
    const before = this.previous;
    this.previous = { ...counters, at };
    if (!before) return;
    const seconds = (at - before.at) / 1000;
    const rate = (now: number, then: number) => (seconds > 0 ? Math.max(0, (now - then) / seconds) : 0);
    const keep = (series: readonly number[], value: number) => [...series, value].slice(-SAMPLE_SLOTS);
    this.publish({
      download: keep(this.snapshot.download, rate(counters.download, before.download)),
      disk: keep(this.snapshot.disk, rate(counters.disk, before.disk)),
    });
  }

  private publish(next: ThroughputSnapshot): void {
    this.snapshot = next;
    for (const listener of this.listeners) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ThroughputSnapshot => this.snapshot;
}

/** The one sampler of the interface. */
export const throughputSampler = new ThroughputSampler();
