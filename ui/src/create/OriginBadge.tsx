import { BadgeCheck, Globe, Users } from 'lucide-react';
import { Tag } from '../components/Badges';

const TIERS: Record<string, { label: string; tooltip: string }> = {
  official: { label: 'Official', tooltip: 'Published by Orvane and signed' },
  verified: { label: 'Verified', tooltip: 'From a publisher the Orvane registry lists as verified' },
  community: { label: 'Community', tooltip: 'From an unverified publisher on the Orvane registry' },
  'third-party': { label: 'Third-party', tooltip: 'From a repository Orvane does not run' },
};

/** The trust tier of a package as a chip, with what it means as its tooltip. */
export function OriginBadge({ origin }: { origin: string }) {
  const tier = TIERS[origin] ?? { label: origin, tooltip: origin };
  const Icon = origin === 'community' ? Users : origin === 'third-party' ? Globe : BadgeCheck;
  return (
    <Tag variant={origin === 'third-party' ? 'attention' : origin === 'community' ? 'lilac' : 'info'} title={tier.tooltip}>
      <Icon aria-hidden className="size-3" />
      {tier.label}
    </Tag>
  );
}
