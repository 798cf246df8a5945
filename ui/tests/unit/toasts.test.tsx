import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastHost } from '../../src/components/ToastHost';
import { getToasts, showToast } from '../../src/lib/toasts';

const messages = () => getToasts().map((t) => t.message);

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the newest four; a fifth pushes out the oldest', () => {
    const ids = ['one', 'two', 'three', 'four', 'five'].map((message) => showToast({ kind: 'info', message }));
    expect(ids).toEqual(['toast-1', 'toast-2', 'toast-3', 'toast-4', 'toast-5']);
    expect(messages()).toEqual(['two', 'three', 'four', 'five']);
  });

  it.each([
    ['progress', undefined, null],
    ['error', undefined, 8000],
    ['ok', undefined, 4000],
    ['info', undefined, 4000],
    ['something else', undefined, 4000],
    ['ok', 1500, 1500],
    ['error', 0, null],
  ] as [string, number | undefined, number | null][])('a %s toast with duration %s goes after %s ms', (kind, duration, lasts) => {
    showToast({ kind, message: 'm', duration });
    act(() => vi.advanceTimersByTime((lasts ?? 60_000) - 1));
    expect(messages()).toEqual(['m']);
    act(() => vi.advanceTimersByTime(1));
    expect(messages()).toEqual(lasts === null ? ['m'] : []);
  });

  it('replaces a toast with the same id in place and restarts its timer', () => {
    showToast({ kind: 'info', message: 'first' });
    const id = showToast({ id: 'steam', kind: 'progress', message: 'Restarting Steam...' });
    showToast({ kind: 'info', message: 'last' });
    act(() => vi.advanceTimersByTime(3000));
    expect(showToast({ id, kind: 'ok', message: 'Steam restarted.' })).toBe('steam');
    expect(messages()).toEqual(['first', 'Steam restarted.', 'last']);
    act(() => vi.advanceTimersByTime(1000));
    expect(messages()).toEqual(['Steam restarted.']);
    act(() => vi.advanceTimersByTime(3000));
    expect(messages()).toEqual([]);
  });

  it('draws them newest last, announces errors as alerts and dismisses on request', async () => {
    vi.useRealTimers();
    render(<ToastHost />);
    act(() => {
      showToast({ kind: 'ok', message: 'Saved' });
      showToast({ kind: 'error', message: 'Update failed: <b>disk full</b>' });
    });
    const region = screen.getByRole('region', { name: 'Notifications' });
    expect(region).toHaveAttribute('aria-live', 'polite');
    const items = [...within(region).getAllByRole('status'), ...within(region).getAllByRole('alert')];
    expect(items.map((i) => i.textContent)).toEqual(['Saved', 'Update failed: <b>disk full</b>']);
    expect(within(region).getByRole('alert')).toHaveTextContent('Update failed: <b>disk full</b>');
    await userEvent.click(within(items[0]).getByRole('button', { name: 'Dismiss' }));
    expect(messages()).toEqual(['Update failed: <b>disk full</b>']);
  });
});
