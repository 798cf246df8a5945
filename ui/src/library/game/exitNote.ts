// What the game page says of a game that ended with an error soon after it was started: most
// often it could not start properly, and nothing else would tell the user so.

/** An end within this long of the start counts as soon after it. */
export const EARLY_EXIT_MS = 60_000;

export function earlyExitNote(name: string, exitCode: number | null): string {
  return exitCode === null
    ? `${name} ended unexpectedly soon after it started.`
    : `${name} ended with an error soon after it started (exit status ${exitCode}).`;
}
