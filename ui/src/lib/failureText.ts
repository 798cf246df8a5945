// A failed command's text as the screens show it: a transfer that failed is said in the
// launcher's words, and the transfer's own text (libcurl's, a server's answer) is kept for the
// tooltip.
import { STORE_UNREACHABLE_TITLE } from './storeReach';

export interface FailureText {
  /** What the screen shows. */
  text: string;
  /** The whole text the command answered, when `text` says it in other words. */
  detail: string | null;
}

/** The one wording of the step to take after a failed transfer. */
export const CHECK_CONNECTION = 'Check your connection, then try again.';
const AGAIN = CHECK_CONNECTION;

// The store API's text for a request that got no answer, wherever it comes in a text.
const STORE_UNREACHED = 'Could not reach the launcher API: ';

// A transfer's own text: its address, then what went wrong. A text that says something before the
// address is the launcher's own, already in its words.
const TRANSFER = /^(https?:\/\/[^\s]+): ([\s\S]+)$/;
const STATUS = /^HTTP (\d{3})(?:: [\s\S]*)?$/;

// libcurl's words, and the transfer loop's own, for a request that reached no server or got no
// answer from it.
const UNREACHED =
  /couldn'?t connect|could not connect|failed to connect|couldn'?t resolve|could not resolve|resolving timed out|connection (?:refused|reset|timed out)|timed out|no reply within|network is unreachable|no route to host|empty reply|\bssl\b|\btls\b|certificate|recv failure|send failure/i;
// ...and for one whose answer stopped coming part-way.
const STOPPED = /stalled|slower than|failure when receiving|transfer closed|partial file/i;

/** The launcher's own servers, by their addresses, so that a failure names them in words. */
export interface KnownServers {
  store?: string | null;
  registry?: string | null;
}

function originOf(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const origin = new URL(url).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}

/** What a failure calls the server at `url`: the store or the package registry by name, else its host. */
function serverName(url: string, servers: KnownServers): string {
  const origin = originOf(url);
  if (origin !== null && origin === originOf(servers.registry)) return 'the package registry';
  if (origin !== null && origin === originOf(servers.store)) return 'the store';
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

// A server named in words opens a sentence with a capital; a host stays as it is written.
const sentence = (name: string) => (name.startsWith('the ') ? `The${name.slice(3)}` : name);

/** The text to show for a failed command's `message`. */
export function describeFailure(message: string, servers: KnownServers = {}): FailureText {
  if (message.includes(STORE_UNREACHED)) return { text: `${STORE_UNREACHABLE_TITLE}. ${AGAIN}`, detail: message };
  const transfer = TRANSFER.exec(message);
  if (!transfer) return { text: message, detail: null };
  const [, url, what] = transfer;
  const host = serverName(url, servers);
  const status = STATUS.exec(what.trim());
  if (status) {
    const code = Number(status[1]);
    const later = code >= 500 || code === 429 ? ' Try again later.' : '';
    return { text: `${sentence(host)} answered with an error (HTTP ${code}).${later}`, detail: message };
  }
  if (STOPPED.test(what)) return { text: `The transfer from ${host} stopped before it was complete. ${AGAIN}`, detail: message };
  if (UNREACHED.test(what)) return { text: `Can't reach ${host}. ${AGAIN}`, detail: message };
  return { text: message, detail: null };
}
