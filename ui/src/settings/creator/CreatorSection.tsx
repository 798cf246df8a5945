import { Gauge } from 'lucide-react';
import { SettingsBlock, SettingsSection } from '../../components/Settings';
import { useLauncher } from '../../store/LauncherProvider';
import { ApiKeysCard } from './ApiKeysCard';
import { CreatorPrefsCards } from './CreatorPrefsCards';
import { useKivPrefs } from './useKivPrefs';

export function CreatorSection() {
  const { profile, isAuthenticated } = useLauncher();
  const reader = useKivPrefs();
  return (
    <div className="space-y-5">
      <CreatorPrefsCards reader={reader} />
      <SettingsSection title="Unity Accelerator" icon={<Gauge aria-hidden />}>
        <SettingsBlock className="type-small">The Unity Accelerator settings arrive with the Unity tooling.</SettingsBlock>
      </SettingsSection>
      <ApiKeysCard profile={profile} signedIn={isAuthenticated} />
    </div>
  );
}
