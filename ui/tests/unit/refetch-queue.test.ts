import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RefetchQueue } from '../../src/lib/refetchQueue';

// A load that ends when the test says so.
function held() {
  const runs: { key: string; end: () => void }[] = [];
  const run = (key: string) => () =>
    new Promise<void>((resolve) => {
      runs.push({ key, end: resolve });
    });
  return { runs, run };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the loads live events ask for', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs one per key at a time and at most one more after it, the latest', async () => {
    const q = new RefetchQueue({ perSecond: 100, burst: 100, maxWaiting: 10 });
    const seen: string[] = [];
    const loads: (() => void)[] = [];
    const load = (name: string) => () =>
      new Promise<void>((resolve) => {
        seen.push(name);
        loads.push(resolve);
      });
    q.request('a', load('a1'));
    for (let i = 2; i <= 100; i++) q.request('a', load(`a${i}`));
    q.request('b', load('b1'));
    await flush();
    expect(seen).toEqual(['a1', 'b1']);
    loads.splice(0).forEach((end) => end());
    await flush();
    expect(seen).toEqual(['a1', 'b1', 'a100']);
    loads.splice(0).forEach((end) => end());
    await flush();
    expect(seen).toHaveLength(3);
    expect(q.has('a')).toBe(false);
  });

  it('starts no more than its rate allows, however many keys ask', async () => {
    const q = new RefetchQueue({ perSecond: 5, burst: 10, maxWaiting: 1000 });
    const { runs, run } = held();
    for (let i = 0; i < 500; i++) q.request(`k${i % 100}`, run(`k${i % 100}`));
    await flush();
    expect(runs).toHaveLength(10);
    runs.forEach((r) => r.end());
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toHaveLength(15);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runs).toHaveLength(65);
  });

  it('turns new keys away past its bound, and forgets what waits when told', async () => {
    const q = new RefetchQueue({ perSecond: 1, burst: 1, maxWaiting: 3 });
    const { runs, run } = held();
    expect(q.request('x', run('x'))).toBe(true);
    await flush();
    expect(['y', 'z', 'w'].map((k) => q.request(k, run(k)))).toEqual([true, true, true]);
    expect(q.request('v', run('v'))).toBe(false);
    // A key that waits already is asked again without taking room.
    expect(q.request('y', run('y'))).toBe(true);
    expect(q.waitingWith('')).toBe(3);
    q.drop('z');
    q.drop('w');
    expect(q.waitingWith('')).toBe(1);
    runs[0].end();
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs.map((r) => r.key)).toEqual(['x', 'y']);
    q.stop();
    expect(q.request('u', run('u'))).toBe(false);
  });

  it('goes on after a load that fails or throws', async () => {
    const q = new RefetchQueue({ perSecond: 100, burst: 100, maxWaiting: 10 });
    let ran = 0;
    q.request('a', () => {
      ran++;
      throw new Error('no');
    });
    q.request('b', () => {
      ran++;
      return Promise.reject(new Error('no'));
    });
    await flush();
    q.request('a', async () => {
      ran++;
    });
    await flush();
    expect(ran).toBe(3);
  });
});
