// What the Accelerator commands answer, as far as the screens read it.
import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorClearScope, AcceleratorInstallRequest, AcceleratorOpenTarget, AcceleratorPrefsUpdate, AcceleratorServiceAction } from '../../bridge/types';

export interface AcceleratorProject {
  path: string;
  name: string;
  supported: boolean;
  linked: boolean;
  namespacePrefix: string | null;
  openInUnity: boolean;
  error: string | null;
}

export interface AcceleratorCacheDir {
  path: string;
  name: string;
  bytes: number;
  files: number;
}

export interface AcceleratorStorage {
  cacheBytes: number;
  totalBytes: number;
  logBytes: number;
  cacheDirs: AcceleratorCacheDir[];
  volume: { mount: string; totalBytes: number; freeBytes: number } | null;
  evictionFloorBytes: number | null;
  minFreePercent: number;
  minFreeBytes: number;
  unreadable: number;
}

export interface AcceleratorView {
  platform: string;
  canInstallHere?: boolean;
  local?: boolean;
  installed: boolean;
  running: boolean;
  version?: string | null;
  endpoint?: string | null;
  installDir?: string | null;
  storageDir?: string | null;
  dashboardUrl?: string | null;
  installerPath?: string | null;
  termsAccepted: boolean;
  linkedCount: number;
  adminUsername?: string | null;
  adminPasswordStored?: boolean;
  release?: { version: string; date: string; url: string; fileName: string };
  prefs?: {
    enabled: boolean;
    importResultCaching: boolean;
    perProjectNamespaces: boolean;
    endpoint: string | null;
    storageDir: string | null;
    adminUsername: string | null;
  };
  service?: { state: string } | null;
  projects: AcceleratorProject[];
  storage?: AcceleratorStorage | null;
  metrics?: { hits: number; misses: number; bytesOut: number } | null;
}

export interface DownloadAnswer {
  path: string;
  bytes: number;
  sha256?: string;
  signature: { state: 'unsigned' | 'verified' | 'unchecked'; signer: string | null; reason: string | null; unity: boolean };
}

export type InstallAnswer =
  | { status: 'installed'; view: AcceleratorView }
  | { status: 'finished'; exit_code: number; view: AcceleratorView }
  | { status: 'cancelled' }
  | { status: 'notDownloaded' }
  | { status: 'unverified'; reason: string }
  | { status: 'unsupported'; command: string; sha256?: string };

export interface LinkAnswer {
  view: AcceleratorView;
  skipped: string[];
  errors: [string, string][];
}

export interface ClearAnswer {
  namespaces: string[];
  deletedDirs: string[];
  output: string;
  view: AcceleratorView;
}

const typed = <T,>(p: Promise<unknown>) => p as Promise<T>;

/** The Accelerator commands with the shapes above. */
export const accelApi = {
  status: (light = false) => typed<AcceleratorView>(acceleratorApi.status(light)),
  acceptTerms: (accepted: boolean) => typed<AcceleratorView>(acceleratorApi.acceptTerms(accepted)),
  setPrefs: (update: AcceleratorPrefsUpdate) => typed<AcceleratorView>(acceleratorApi.setPrefs(update)),
  download: () => typed<DownloadAnswer>(acceleratorApi.download()),
  install: (request: AcceleratorInstallRequest) => typed<InstallAnswer>(acceleratorApi.install(request)),
  link: (path: string | null = null) => typed<LinkAnswer>(acceleratorApi.link(path)),
  unlinkProject: (path: string) => typed<LinkAnswer>(acceleratorApi.unlinkProject(path)),
  clear: (scope: AcceleratorClearScope, prefixes: string[] | null) => typed<ClearAnswer>(acceleratorApi.clear(scope, prefixes)),
  service: (action: AcceleratorServiceAction) => typed<AcceleratorView>(acceleratorApi.service(action)),
  adminPassword: () => acceleratorApi.adminPassword(),
  open: (what: AcceleratorOpenTarget) => acceleratorApi.open(what),
};
