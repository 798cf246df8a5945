// The approval loop the template screens drive their commands through is the Create area's own:
// a command that meets sources the user has not allowed answers needsApproval; the user is asked,
// and the command is called again with every key allowed so far.
import type { Approve } from '../changeFlow';

export { runWithApprovals, STILL_NEEDS_APPROVAL } from '../changeFlow';

/** Shows the approval prompt for the items; true when the user allowed them. */
export type AskApproval = Approve;
