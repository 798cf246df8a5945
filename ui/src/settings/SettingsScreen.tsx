import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { autostartApi } from '../bridge/native';
import type { AppConfig, SettingsView } from '../bridge/types';
import { Alert, AlertDescription, AlertTitle } from '../components/Alert';
import { PageHeader } from '../components/Headers';
import { TabBar, type Tab } from '../components/TabBar';
import { AboutSection } from './AboutSection';
import { ConnectedAppsSection } from './ConnectedAppsSection';
import { CreatorSection } from './creator/CreatorSection';
import { KivRegistryCard } from './creator/KivRegistryCard';
import { DeveloperSection } from './DeveloperSection';
import { unlockClick } from './devUnlock';
import type { EndpointDraft } from './endpointApply';
import { GeneralSection, type Autostart } from './GeneralSection';
import { LibrarySection } from '../library/settings/LibrarySection';
import { useRelocationFollow } from '../library/settings/RelocationPanel';

// The acknowledgements are loaded when they are first opened.
const AcknowledgementsDialog = lazy(() =>
  import('../acknowledgements/AcknowledgementsDialog').then((m) => ({ default: m.AcknowledgementsDialog })),
);

export type SectionId = 'general' | 'library' | 'creator' | 'connected' | 'about' | 'developer';

const TABS: readonly Tab<SectionId>[] = [
  { id: 'general', label: 'General' },
  { id: 'library', label: 'Library' },
  { id: 'creator', label: 'Creator' },
  { id: 'connected', label: 'Connected apps' },
  { id: 'about', label: 'About' },
  { id: 'developer', label: 'Developer' },
];

/** The tabs there are: "Developer" only while developer mode is on. */
export function settingsTabs(devMode: boolean): readonly Tab<SectionId>[] {
  return devMode ? TABS : TABS.filter((t) => t.id !== 'developer');
}

/** The section shown: a Developer section that was just turned off gives way to General. */
export function shownSection(selected: SectionId, devMode: boolean): SectionId {
  return selected === 'developer' && !devMode ? 'general' : selected;
}

export function SettingsScreen() {
  const [selected, setSelected] = useState<SectionId>('general');
  const [snapshot, setSnapshot] = useState<SettingsView | null>(null);
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [screenError, setScreenError] = useState<string | null>(null);
  const [autostartOn, setAutostartOn] = useState<boolean | null>(null);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [autostartError, setAutostartError] = useState<string | null>(null);
  const [unlockCount, setUnlockCount] = useState(0);
  const [draft, setDraft] = useState<EndpointDraft>({ custom: false, text: '' });
  const [acknowledgementsOpen, setAcknowledgementsOpen] = useState(false);
  // Loaded the first time it opens, and kept so that it closes as it always did.
  const [acknowledgementsShown, setAcknowledgementsShown] = useState(false);
  if (acknowledgementsOpen && !acknowledgementsShown) setAcknowledgementsShown(true);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    launcherApi.getSettings().then(
      (s) => {
        if (!alive.current) return;
        setSnapshot(s);
        setScreenError(null);
        if (s.dev_api_base_url) setDraft({ custom: true, text: s.dev_api_base_url });
      },
      (err) => alive.current && setScreenError(errorText(err)),
    );
    launcherApi.getConfig().then(
      (c) => alive.current && setConfig(c),
      () => alive.current && setConfig(null),
    );
    autostartApi.isEnabled().then(
      (on) => alive.current && setAutostartOn(on === true),
      (err) => alive.current && setAutostartError(errorText(err)),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  // A switch that answers the whole snapshot: adopted on success, the screen's alert otherwise.
  const change = useCallback(async (run: () => Promise<SettingsView>): Promise<boolean> => {
    try {
      const next = await run();
      if (alive.current) setSnapshot(next);
      return true;
    } catch (err) {
      if (alive.current) setScreenError(errorText(err));
      return false;
    }
  }, []);
  useRelocationFollow(change);

  const autostart: Autostart = {
    enabled: autostartOn,
    busy: autostartBusy,
    error: autostartError,
    toggle: () => {
      if (autostartOn === null) return;
      const target = !autostartOn;
      setAutostartBusy(true);
      setAutostartError(null);
      (target ? autostartApi.enable() : autostartApi.disable()).then(
        () => {
          if (!alive.current) return;
          setAutostartOn(target);
          setAutostartBusy(false);
        },
        (err) => {
          if (!alive.current) return;
          setAutostartError(errorText(err));
          setAutostartBusy(false);
        },
      );
    },
  };

  const devMode = snapshot?.dev_mode === true;
  const section = shownSection(selected, devMode);

  const versionClicked = () => {
    const step = unlockClick(unlockCount, snapshot !== null, devMode);
    setUnlockCount(step.count);
    if (step.unlock) void change(() => launcherApi.setDevMode(true));
  };

  return (
    <div>
      <PageHeader
        title="Settings"
        tabs={<TabBar label="Settings sections" tabs={settingsTabs(devMode)} current={section} onSelect={setSelected} />}
      />
      <div className="max-w-[984px] space-y-5 px-page py-8">
        {screenError && (
          <Alert variant="attention">
            <AlertTitle>Could not load settings</AlertTitle>
            <AlertDescription>
              <pre data-selectable className="type-mono break-words whitespace-pre-wrap">
                {screenError}
              </pre>
            </AlertDescription>
          </Alert>
        )}
        {section === 'general' && <GeneralSection snapshot={snapshot} autostart={autostart} change={change} />}
        {section === 'about' && (
          <AboutSection
            config={config}
            snapshot={snapshot}
            unlockCount={unlockCount}
            onVersionClick={versionClicked}
            onViewAcknowledgements={() => setAcknowledgementsOpen(true)}
          />
        )}
        {section === 'developer' && snapshot && (
          <>
            <KivRegistryCard />
            <DeveloperSection snapshot={snapshot} config={config} draft={draft} onDraft={setDraft} change={change} />
          </>
        )}
        {section === 'library' && <LibrarySection snapshot={snapshot} change={change} />}
        {section === 'connected' && <ConnectedAppsSection />}
        {section === 'creator' && <CreatorSection />}
      </div>
      {acknowledgementsShown && (
        <Suspense fallback={null}>
          <AcknowledgementsDialog open={acknowledgementsOpen} onClose={() => setAcknowledgementsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
