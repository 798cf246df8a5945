import { act, getConfig } from '@testing-library/react';

/**
 * Checks again and again, on timeouts, until `check` passes; past the suite's wait limit its
 * last failure is thrown. For tests that fake setInterval: waitFor checks on an interval and on
 * changes to the page, so with intervals faked it checks only when the page changes, and a
 * condition that no change of the page follows (a command asked, say) is never seen to hold.
 */
export async function until<T>(check: () => T): Promise<T> {
  let over = false;
  const limit = setTimeout(() => {
    over = true;
  }, getConfig().asyncUtilTimeout);
  try {
    for (;;) {
      try {
        return check();
      } catch (error) {
        if (over) throw error;
      }
      await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    }
  } finally {
    clearTimeout(limit);
  }
}
