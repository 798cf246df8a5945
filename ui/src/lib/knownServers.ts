// The launcher's own servers as its configuration names them, for the screens that put a failed
// transfer in words.
import { createContext, useContext } from 'react';
import type { AppConfig } from '../bridge/types';
import type { KnownServers } from './failureText';

export const KnownServersContext = createContext<KnownServers>({});

export const useKnownServers = (): KnownServers => useContext(KnownServersContext);

export const knownServersOf = (config: AppConfig | null): KnownServers => ({
  store: config?.api?.base_url ?? null,
  registry: config?.kiv?.registry_url ?? null,
});
