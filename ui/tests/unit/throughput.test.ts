// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { gridLabels, graphScale } from '../../src/library/throughput/scale';
import { ThroughputSampler } from '../../src/library/throughput/ThroughputSampler';
import type { ByteUnits } from '../../src/lib/format';

const KiB = 1024;
const MiB = 1024 * 1024;
const TiB = MiB * MiB;

describe('the throughput scale', () => {
  it.each([
    ['no rates: a megabyte a second', [], 'binary', MiB, ['0.25 MiB/s', '0.5 MiB/s', '0.75 MiB/s', '1 MiB/s']],
    ['no rates in decimal units', [0, 0], 'decimal', 1_000_000, ['0.25 MB/s', '0.5 MB/s', '0.75 MB/s', '1 MB/s']],
    ['a few bytes a second: no fractions of a byte', [3], 'binary', 4, ['1 B/s', '2 B/s', '3 B/s', '4 B/s']],
    ['below the base stays in bytes', [1000], 'binary', 1000, ['250 B/s', '500 B/s', '750 B/s', '1000 B/s']],
    ['one KiB', [KiB], 'binary', KiB, ['0.25 KiB/s', '0.5 KiB/s', '0.75 KiB/s', '1 KiB/s']],
    ['1.2 KiB steps by halves', [1.2 * KiB, 3], 'binary', 2 * KiB, ['0.5 KiB/s', '1 KiB/s', '1.5 KiB/s', '2 KiB/s']],
    ['900 KiB', [900 * KiB], 'binary', 1000 * KiB, ['250 KiB/s', '500 KiB/s', '750 KiB/s', '1000 KiB/s']],
    ['3 MiB over both series', [1 * MiB, 3 * MiB], 'binary', 4 * MiB, ['1 MiB/s', '2 MiB/s', '3 MiB/s', '4 MiB/s']],
    ['5.5 MiB', [5.5 * MiB], 'binary', 8 * MiB, ['2 MiB/s', '4 MiB/s', '6 MiB/s', '8 MiB/s']],
    ['9 MiB steps by 2.5', [9 * MiB], 'binary', 10 * MiB, ['2.5 MiB/s', '5 MiB/s', '7.5 MiB/s', '10 MiB/s']],
    ['decimal units', [1500], 'decimal', 2000, ['0.5 KB/s', '1 KB/s', '1.5 KB/s', '2 KB/s']],
    ['beyond the last step the top is the rate itself', [3000 * TiB], 'binary', 3000 * TiB, ['750 TiB/s', '1500 TiB/s', '2250 TiB/s', '3000 TiB/s']],
    ['unusable rates count as nothing', [-5, Number.NaN], 'binary', MiB, ['0.25 MiB/s', '0.5 MiB/s', '0.75 MiB/s', '1 MiB/s']],
    ['the limiter burst above a 300 KiB/s cap: the scale stops at the cap', [8 * MiB, 300 * KiB, 290 * KiB], 'binary', 400 * KiB, ['100 KiB/s', '200 KiB/s', '300 KiB/s', '400 KiB/s'], 300 * KiB],
    ['rates below the cap scale to themselves', [1.5 * MiB], 'binary', 2 * MiB, ['0.5 MiB/s', '1 MiB/s', '1.5 MiB/s', '2 MiB/s'], 100 * MiB],
    ['idle under a cap: the cap', [0, 0], 'binary', 400 * KiB, ['100 KiB/s', '200 KiB/s', '300 KiB/s', '400 KiB/s'], 300 * KiB],
  ] as [string, number[], ByteUnits, number, string[], number?][])('%s', (_name, rates, units, top, labels, cap) => {
    const scale = graphScale(rates, units, cap ?? null);
    expect(scale.top).toBe(top);
    expect(gridLabels(scale)).toEqual(labels);
  });
});

describe('the throughput sampler', () => {
  afterEach(() => vi.useRealTimers());

  it('adds a rate per 500 ms from the second sample on, and forgets the previous one without counters', () => {
    vi.useFakeTimers();
    let now = 0;
    let counters: { download: number; disk: number } | null = { download: 0, disk: 0 };
    const sampler = new ThroughputSampler(() => now);
    sampler.begin(() => counters);
    const tick = (next: typeof counters) => {
      counters = next;
      now += 500;
      vi.advanceTimersByTime(500);
    };
    tick({ download: 0, disk: 0 });
    tick({ download: 1000, disk: 500 });
    tick({ download: 900, disk: 1500 }); // a counter that went back gives 0, never a negative rate
    expect(sampler.getSnapshot()).toEqual({ download: [2000, 0], disk: [1000, 2000] });
    tick(null);
    tick({ download: 5000, disk: 5000 });
    expect(sampler.getSnapshot().download).toHaveLength(2);
    for (let i = 0; i < 50; i++) tick({ download: 5000 + (i + 1) * 100, disk: 5000 });
    sampler.stop();
    expect(sampler.getSnapshot().download).toHaveLength(40);
    expect(sampler.running).toBe(false);
  });
});
