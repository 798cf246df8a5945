// Whether the Orvane store answered, read from what its commands answered.
import type { UpdateCheckResult } from '../bridge/types';

// The launcher's text for a store that could not be reached (no connection, no answer in time,
// a server that is down), followed by the cause.
const UNREACHABLE = 'Could not reach the launcher API:';

export const isStoreUnreachable = (message: string | null | undefined): boolean => !!message?.startsWith(UNREACHABLE);

/** What an update check tells of the store: it answered (true), it did not (false), or nothing. */
export function storeReachOf(status: UpdateCheckResult): boolean | null {
  switch (status.kind) {
    case 'available':
    case 'up_to_date':
      return true;
    case 'error':
      return !isStoreUnreachable(status.message);
    default:
      return null;
  }
}

export const STORE_UNREACHABLE_TITLE = "Can't reach the Orvane store";
export const DOWNLOAD_UNREACHABLE_TITLE = "Can't reach the download server";
