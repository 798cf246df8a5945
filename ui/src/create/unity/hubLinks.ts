// Unity Hub install links, asked once per editor version for the life of the page. A failed
// request counts as no link and is not repeated.
import { useEffect, useState } from 'react';
import { kivApi } from '../../bridge/commands';

const cache = new Map<string, Promise<string | null>>();

export function hubLink(version: string): Promise<string | null> {
  let link = cache.get(version);
  if (!link) {
    link = kivApi.hubInstallLink(version).then(
      (url) => url || null,
      () => null,
    );
    cache.set(version, link);
  }
  return link;
}

/** For tests: forgets every link asked for. */
export function resetHubLinks(): void {
  cache.clear();
}

/** The link known from the data wins; otherwise the cache is asked; no version, no link. */
export function useHubLink(version: string | null | undefined, known?: string | null): string | null {
  const [asked, setAsked] = useState<{ version: string; link: string | null } | null>(null);
  useEffect(() => {
    if (!version || known) return;
    let live = true;
    void hubLink(version).then((link) => live && setAsked({ version, link }));
    return () => {
      live = false;
    };
  }, [version, known]);
  if (!version) return null;
  if (known) return known;
  return asked?.version === version ? asked.link : null;
}
