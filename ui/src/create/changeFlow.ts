// The two retry loops that carry a package change through the launcher's questions: which
// sources the user trusts (needsApproval) and which repository to take a package from
// (chooseRepository). Both resolve to null when the user declines.
import { kivApi } from '../bridge/commands';
import type { ApprovalItem, ChangeOp, ChangeOutcome } from '../bridge/types';

export const STILL_NEEDS_APPROVAL = 'the packages still need approval after asking';
export const STILL_NEEDS_REPOSITORY = 'the package still needs a repository after choosing one';

const APPROVAL_ROUNDS = 4;
const REPOSITORY_ATTEMPTS = 3;

export type Approve = (items: ApprovalItem[]) => Promise<boolean>;
export type ChooseRepository = (name: string, repositories: string[]) => Promise<string | null>;

type Answer = { status?: string; items?: ApprovalItem[] };

/**
 * Calls with the approval keys gathered so far (none at first), asking the user about each
 * needsApproval answer. Fails with STILL_NEEDS_APPROVAL after the fourth such answer.
 */
export async function runWithApprovals<T extends Answer>(
  approve: Approve,
  call: (keys: string[]) => Promise<T>,
): Promise<T | null> {
  const keys: string[] = [];
  for (let round = 0; round < APPROVAL_ROUNDS; round += 1) {
    const answer = await call([...keys]);
    if (answer.status !== 'needsApproval') return answer;
    const items = answer.items ?? [];
    if (!(await approve(items))) return null;
    for (const item of items) keys.push(item.key);
  }
  throw STILL_NEEDS_APPROVAL;
}

/**
 * A project change through both prompts. Only an add is retried with the chosen repository;
 * approvals given in one attempt are not carried into the next.
 */
export async function changeWithRepositoryChoice(
  approve: Approve,
  choose: ChooseRepository,
  path: string,
  op: ChangeOp,
): Promise<ChangeOutcome | null> {
  let current = op;
  for (let attempt = 0; attempt < REPOSITORY_ATTEMPTS; attempt += 1) {
    const sent = current;
    const outcome = await runWithApprovals(approve, (keys) => kivApi.projectChange(path, sent, keys));
    if (!outcome || outcome.status !== 'chooseRepository' || current.kind !== 'add') return outcome;
    const chosen = await choose(outcome.name, outcome.repositories);
    if (chosen === null) return null;
    current = { ...current, repository: chosen };
  }
  throw STILL_NEEDS_REPOSITORY;
}

/** The one-line summary of an applied change. */
export function describeChangeOutcome(outcome: { installed: [string, string][]; removed: string[]; unchanged: number }): string {
  const parts: string[] = [];
  if (outcome.installed.length > 0)
    parts.push(`installed ${outcome.installed.map(([name, version]) => `${name} ${version}`).join(', ')}`);
  if (outcome.removed.length > 0) parts.push(`removed ${outcome.removed.join(', ')}`);
  if (parts.length === 0) return `Up to date (${outcome.unchanged} packages)`;
  const text = parts.join('; ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Two repository URLs name the same repository when they differ only in case, spaces and trailing slashes. */
export function sameRepositoryUrl(a: string, b: string): boolean {
  const norm = (url: string) => url.trim().replace(/\/+$/, '').toLowerCase();
  return norm(a) === norm(b);
}
