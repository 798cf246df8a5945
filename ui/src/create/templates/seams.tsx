// The points where the template screens meet the Create area's shared prompts and panels: the
// approval prompt a screen asks through, the progress panel of a running package operation and
// the trust tier's badge.
import { createContext, useContext } from 'react';
import { Tag } from '../../components/Badges';
import { Spinner } from '../../components/Progress';
import type { AskApproval } from './approvals';
import { useApproval } from '../ApprovalProvider';
import type { KivOrigin } from '../../bridge/types';

export const AskApprovalContext = createContext<AskApproval | null>(null);

/** The approval prompt: one given to these screens directly, else the Create area's own. */
export function useAskApproval(): AskApproval {
  const ask = useContext(AskApprovalContext);
  const areaPrompt = useApproval();
  return ask ?? areaPrompt;
}

export function OperationProgress({ label }: { label: string }) {
  return (
    <div role="status" className="flex items-center gap-3 rounded-md bg-raised px-3 py-2 text-sm">
      <Spinner size={18} />
      <span>{label}</span>
    </div>
  );
}

const TIERS: Record<KivOrigin, { label: string; tooltip: string }> = {
  official: { label: 'Official', tooltip: 'Published by Orvane and signed' },
  verified: { label: 'Verified', tooltip: 'From a publisher Orvane verified' },
  community: { label: 'Community', tooltip: 'From an unverified publisher on the Orvane registry' },
  'third-party': { label: 'Third-party', tooltip: 'From a repository Orvane does not run' },
};

export function TierBadge({ origin }: { origin: KivOrigin | null | undefined }) {
  const tier = origin ? TIERS[origin] : undefined;
  if (!tier) return null;
  return (
    <Tag variant={origin === 'official' || origin === 'verified' ? 'info' : 'attention'} title={tier.tooltip}>
      {tier.label}
    </Tag>
  );
}
