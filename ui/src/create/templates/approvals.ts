// The approval loop the template screens drive their commands through. A command that meets
// sources the user has not allowed answers needsApproval; the user is asked, and the command is
// called again with every key allowed so far.
import type { KivApprovalItem } from '../../bridge/types';

/** Shows the approval prompt for the items; true when the user allowed them. */
export type AskApproval = (items: KivApprovalItem[]) => Promise<boolean>;

export const MAX_APPROVAL_ROUNDS = 4;
export const STILL_NEEDS_APPROVAL = 'the packages still need approval after asking';

type Answer = { status: string; items?: KivApprovalItem[] };

/** The command's final answer, or null when the user declined. */
export async function runWithApprovals<T extends Answer>(approve: AskApproval, call: (keys: string[]) => Promise<T>): Promise<T | null> {
  const keys: string[] = [];
  for (let round = 0; round < MAX_APPROVAL_ROUNDS; round++) {
    const answer = await call([...keys]);
    if (answer.status !== 'needsApproval') return answer;
    const items = answer.items ?? [];
    if (!(await approve(items))) return null;
    keys.push(...items.map((i) => i.key));
  }
  throw new Error(STILL_NEEDS_APPROVAL);
}
