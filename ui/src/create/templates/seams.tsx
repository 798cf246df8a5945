// The points where the template screens meet the Create area's shared prompts and panels: the
// approval prompt a screen asks through, the progress panel of a running package operation and
// the trust tier's badge.
import { createContext, useContext } from 'react';
import type { Approve } from '../changeFlow';
import { useApproval } from '../ApprovalProvider';
import { OriginBadge } from '../OriginBadge';
import { PackageProgress } from '../PackageProgress';
import type { TrustOrigin } from '../../bridge/types';

export const AskApprovalContext = createContext<Approve | null>(null);

/** The approval prompt: one given to these screens directly, else the Create area's own. */
export function useAskApproval(): Approve {
  const ask = useContext(AskApprovalContext);
  const areaPrompt = useApproval();
  return ask ?? areaPrompt;
}

/** The Create area's progress panel of a running package operation. */
export function OperationProgress({ label }: { label: string }) {
  return <PackageProgress label={label} active />;
}

/** The Create area's trust-tier chip; nothing without an origin. */
export function TierBadge({ origin }: { origin: TrustOrigin | null | undefined }) {
  return origin ? <OriginBadge origin={origin} /> : null;
}
