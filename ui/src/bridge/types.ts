// Shapes of what the native side answers, as far as the interface reads them.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface AppConfig {
  api: { base_url: string; auth_url?: string };
  content?: { game_id?: string; branch?: string };
  kiv?: { registry_url?: string };
  ui?: { patch_notes_url?: string | null };
  app_version?: string;
  git_hash?: string;
  git_dirty?: boolean;
  build_date?: string;
  require_login?: boolean;
  default_api_base_url?: string;
  /** The locale dates are written in, as a language tag; null where the user's names none. */
  date_locale?: string | null;
}

export interface SessionView {
  authenticated: boolean;
  user_handle: string | null;
}

export interface Profile {
  id?: string | null;
  username?: string | null;
  name?: string | null;
  picture?: string | null;
  badges?: string[];
  tags?: string[];
  staff?: boolean;
}

export interface LoginAttempt {
  state?: string;
  url: string;
  opened: boolean;
}

/** Whether a sign-in could start now; `message` says why not. */
export interface SignInReach {
  reachable: boolean;
  message: string | null;
}

export interface LibraryDepot {
  id: string;
  display_name: string | null;
  category: string | null;
  default_install: boolean | null;
  platform: string | null;
}

export interface LibraryGame {
  id: string;
  display_name?: string | null;
  custom?: boolean;
  installed_only?: boolean;
  installed_version?: string | null;
  depots?: LibraryDepot[];
}

/**
 * What an installed game's folder needs beside its version: the run to finish that stopped while
 * it put files in place (the game cannot start meanwhile), or a repair because its program is gone.
 */
export type InstallCondition = 'update_unfinished' | 'repair_unfinished' | 'files_missing';

export type UpdateCheckResult =
  | {
      kind: 'available';
      installed_version: string | null;
      available_version: string;
      install_size_bytes?: number;
      download_size_bytes?: number;
      older?: boolean;
      files_present?: boolean;
      /** An installed game's folder holds what an unfinished run staged. */
      staged_files?: boolean;
      /** With files present: how much more free space the install needs than its disk has. */
      room_needed_bytes?: number;
      install_condition?: InstallCondition;
    }
  | { kind: 'up_to_date'; version: string; staged_files?: boolean; install_condition?: InstallCondition }
  | { kind: 'error'; message: string }
  | { kind: 'custom' }
  | { kind: 'not_signed_in' };

export interface AppListEntry {
  app_id: string;
  display_name?: string | null;
  install_dir?: string;
  installed_version?: string | null;
  installed_at?: string | null;
  last_updated_at?: string | null;
  exists?: boolean;
  size_bytes?: number | null;
}

export interface NotificationSettings {
  update_available: boolean;
  download_complete: boolean;
}

export interface SettingsView {
  default_install_dir?: string | null;
  installed_apps?: AppListEntry[];
  settings_file_path?: string;
  log_dir?: string;
  ugc_cache_dir?: string | null;
  ugc_cache_size_bytes?: number | null;
  bandwidth_cap_bytes_per_sec?: number | null;
  pause_during_gameplay?: boolean;
  steamvr_library?: boolean;
  desktop_shortcuts?: boolean;
  start_menu_shortcuts?: boolean;
  notifications?: NotificationSettings;
  log_level?: string;
  dev_mode?: boolean;
  dev_api_base_url?: string | null;
}

export interface LaunchRequest {
  profile_id: string | null;
  extra_args: string[];
}

export interface DryRunLaunch {
  spawned: boolean;
  executable?: string | null;
  args?: string[];
  env?: Record<string, string>;
  working_dir?: string | null;
  profile_id?: string | null;
  note?: string | null;
}

export interface InstallOutcome {
  version: string;
  branch?: string;
  install_dir?: string;
  up_to_date_before: boolean;
  installed_version_after?: string | null;
  paused: boolean;
  discarded: boolean;
}

export interface ClientBranch {
  branch: string;
  build_version?: string | null;
  description?: string | null;
  access?: string | null;
}

export interface LaunchProfileEntry {
  id: string;
  name: string;
}

export interface LaunchOptions {
  executable: string | null;
  args: string[];
  env: Record<string, string>;
  working_dir: string | null;
}

export interface LaunchOptionsView {
  values: LaunchOptions;
  defaults: LaunchOptions;
  customized: boolean;
}

export interface CustomGameInput {
  name: string;
  executable: string;
  args: string[];
  working_dir: string | null;
  env: Record<string, string>;
}

export interface CustomGame extends CustomGameInput {
  id: string;
}

export interface SteamShortcutStatus {
  pending: boolean | null;
  restart_blocked: string | null;
}

/** Whether the launcher's tray icon shows: closing the window then hides it, else it quits. */
export interface TrayStatus {
  usable: boolean;
}

export interface SessionChannelStatus {
  enabled: boolean;
  address: string | null;
  error: string | null;
}

export interface SignatureVerdict {
  state: 'verified' | 'unsigned' | 'unchecked';
  signer?: string | null;
  reason?: string | null;
}

export interface PeerIdentity {
  pid: number;
  startedAt: number | string;
  imagePath?: string | null;
  imageName?: string | null;
  commandLine?: string | null;
  projectPathFromCommandLine?: string | null;
  sameLogonSession?: boolean;
  sameUser?: boolean;
  signature?: SignatureVerdict;
}

export interface PeerAccessRequest {
  requestId: number;
  identity: PeerIdentity;
  purpose?: string | null;
  clientName?: string | null;
  clientVersion?: string | null;
  projectPathClaimed?: string | null;
  projectNameClaimed?: string | null;
  canAlwaysAllow?: boolean;
  receivedAt?: number;
}

export interface AccessGrant {
  identity: PeerIdentity;
  grantedAt: number;
  purpose?: string | null;
  clientName?: string | null;
  projectPath?: string | null;
  projectPathVerified?: boolean;
  standing: boolean;
  expiresAt?: number | null;
  connected: boolean;
}

export interface AllowedProject {
  projectPath: string;
  projectName?: string | null;
  signer: string;
  imageName?: string | null;
  addedAt: number;
  expiresAt?: number | null;
  lastUsedAt?: number | null;
}

export interface PeerAccessSnapshot {
  channel?: SessionChannelStatus;
  pending: PeerAccessRequest[];
  granted?: AccessGrant[];
  allowedProjects?: AllowedProject[];
}

export type PeerDecision = 'once' | 'always' | 'deny';

export interface SelfUpdateStatus {
  available: boolean;
  current_version?: string | null;
  latest_version?: string | null;
  notes?: string | null;
  ready?: boolean;
  error?: string | null;
  /** An offered build that failed its signature check: not offered; error says why and when it is tried again. */
  held_back_version?: string | null;
  /** Why this build cannot install an update itself (none is fetched); null when it can. */
  cannot_install?: string | null;
}

export interface ChatError {
  code: string;
  reason: string | null;
  message: string;
}

export interface ChatConnectionStatus {
  status: 'disabled' | 'unauthenticated' | 'connecting' | 'connected' | 'disconnected';
}

/** A package-manager link handed over by the launcher's link handling. */
export type KivLink =
  | { kind: 'install'; name: string; version?: string | null; repo?: string | null }
  | { kind: 'addRepo'; url: string; headerNames: string[] }
  | { kind: 'invalid'; reason: string };

export type ChangeOp =
  | {
      kind: 'add';
      name: string;
      range?: string | null;
      repository?: string | null;
      prerelease?: boolean;
      alongsideVcc?: boolean;
    }
  | { kind: 'upgrade'; name?: string }
  | { kind: 'remove'; name: string }
  | { kind: 'resolve' }
  | { kind: 'repair' };

export interface KivPrefsUpdate {
  projectsDir?: string;
  prerelease?: boolean;
  setupComplete?: boolean;
  devRegistryUrl?: string;
}

export interface KivCreateProjectRequest {
  template: string;
  parentDir: string;
  name: string;
  unity: string | null;
  approve: string[];
}

export interface KivTemplateDefinition {
  kivTemplate: 1;
  id: string;
  displayName?: string;
  description?: string;
  base: string;
  unity?: string;
  kivDependencies: Record<string, string>;
  repositories: string[];
  /** Fields the editor does not know are sent back unchanged. */
  [other: string]: unknown;
}

export interface AcceleratorPrefsUpdate {
  enabled?: boolean;
  importResultCaching?: boolean;
  perProjectNamespaces?: boolean;
  endpoint?: string;
}

export interface AcceleratorInstallRequest {
  mode: 'unattended' | 'interactive';
  storageDir: string | null;
  adminUsername: string;
  adminPassword: string;
  usageStatistics: boolean;
}

export type AcceleratorClearScope = 'shaders' | 'artifacts' | 'metadata' | 'everything';
export type AcceleratorServiceAction = 'start' | 'stop' | 'restart';
export type AcceleratorOpenTarget =
  | 'terms'
  | 'teams-terms'
  | 'docs'
  | 'downloads'
  | 'installer'
  | 'dashboard'
  | 'storage'
  | 'install';

// The Accelerator's answers.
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

export interface AcceleratorDownloadAnswer {
  path: string;
  bytes: number;
  sha256?: string;
  signature: { state: 'unsigned' | 'verified' | 'unchecked'; signer: string | null; reason: string | null; unity: boolean };
}

export type AcceleratorInstallAnswer =
  | { status: 'installed'; view: AcceleratorView }
  | { status: 'finished'; exit_code: number; view: AcceleratorView }
  | { status: 'cancelled' }
  | { status: 'notDownloaded' }
  | { status: 'unverified'; reason: string }
  | { status: 'unsupported'; command: string; sha256?: string };

export interface AcceleratorLinkAnswer {
  view: AcceleratorView;
  skipped: string[];
  errors: [string, string][];
}

export interface AcceleratorClearAnswer {
  namespaces: string[];
  deletedDirs: string[];
  output: string;
  view: AcceleratorView;
}

export interface ApiKeyRecord {
  id: string;
  name: string;
  prefix: string;
  scopes: string[];
  status: string;
  created_at: string;
  expires_at: string | null;
  last_used_at: string | null;
  revoked_at: string | null;
}

export interface KivCliKeyStatus {
  stored: boolean;
  /** The first 8 characters of the stored key, when one is stored. */
  prefix: string | null;
}

// Templates, project creation and publishing.
export interface KivTemplatePackage {
  name: string;
  displayName: string;
  version: string;
  origin?: TrustOrigin | null;
  unity?: string | null;
  description?: string | null;
}

export interface KivLocalTemplate {
  id: string;
  path: string;
  definition?: KivTemplateDefinition | null;
  error?: string | null;
}

export interface KivTemplatesView {
  packages: KivTemplatePackage[];
  definitions: KivLocalTemplate[];
  warnings: string[];
}

export interface KivCreatedProject {
  status: 'created';
  path: string;
  template: string;
  templateVersion: string;
  imports: string[];
  warnings: string[];
  editor: ProjectEditor | null;
  resolve: ChangeOutcome;
}

export type KivCreateOutcome = KivCreatedProject | { status: 'needsApproval'; items: ApprovalItem[] };

export type KivPublishState = 'uploading' | 'pending' | 'listed' | 'quarantined' | 'rejected' | 'aborted';

export interface KivPublishResult {
  name: string;
  version: string;
  state: KivPublishState;
  reasons: string[];
  warnings: string[];
  credential: 'apiKey' | 'session';
}

// The package manager's answers as the Create area reads them.

export interface KivPrefs {
  projectsDir: string;
  prerelease: boolean;
  setupComplete: boolean;
  devRegistryUrl: string | null;
  registryUrl: string;
  kivHome: string;
  approvedPublishers: string[];
  approvedRepositories: string[];
  cliKeyStored: boolean;
}

export interface ProjectSummary {
  path: string;
  name: string;
  exists: boolean;
  unityVersion: string | null;
  managed: boolean;
  needsMigration: boolean;
  packageCount: number;
  error: string | null;
}

export interface ProjectList {
  projectsDir: string;
  projects: ProjectSummary[];
}

/** The project's editor; installed is the editor's path when it is on this PC. */
export interface ProjectEditor {
  version: string | null;
  revision?: string | null;
  installed: string | null;
  hubInstallUrl: string | null;
}

// The Unity tools on this PC and the module installs.
export interface UnityHub {
  installed: boolean;
  location: string | null;
  downloadUrl: string | null;
}

export interface UnityEditor {
  version: string;
  path: string;
  modules: string[];
}

export interface UnityTools {
  hub: UnityHub;
  editors: UnityEditor[];
}

export type ModuleInstallStatus = 'done' | 'missing' | 'hubOpen' | 'busy' | 'stuck' | 'timedOut';

export interface ModuleInstallAnswer {
  status: ModuleInstallStatus;
  missing?: string[];
}

export interface ProjectPackageRow {
  name: string;
  displayName: string | null;
  requested: string | null;
  locked: string | null;
  installed: string | null;
  repository: string | null;
}

export interface LocalPackageRow {
  name: string;
  displayName: string | null;
  dir: string;
  version: string;
}

export interface PackageUpdateRow {
  name: string;
  installed?: string | null;
  wanted: string | null;
  latest: string | null;
}

export interface ProjectDetail {
  summary: ProjectSummary;
  editor: ProjectEditor;
  packages: ProjectPackageRow[];
  localPackages: LocalPackageRow[];
  updates: PackageUpdateRow[];
  repositories: string[];
  problems: string[];
  warnings: string[];
}

export type TrustOrigin = 'official' | 'verified' | 'community' | 'third-party';

export interface ApprovalItem {
  name: string;
  origin: TrustOrigin | (string & {});
  who: string;
  key: string;
}

export interface AppliedChange {
  status: 'applied';
  installed: [string, string][];
  removed: string[];
  unchanged: number;
  upmSet?: [string, string][];
  upmRemoved?: string[];
  legacyRemoved?: string[];
  warnings: string[];
}

export type ChangeOutcome =
  | { status: 'chooseRepository'; name: string; repositories: string[] }
  | { status: 'needsApproval'; items: ApprovalItem[]; install?: [string, string][] }
  | AppliedChange;

export interface MigrateResult {
  moved: string[];
  keptInVpm: string[];
  resolve: ChangeOutcome;
}

export interface DeletePreview {
  path: string;
  name: string;
  bytes: number;
  files: number;
  unreadable: number;
  trash: string;
  trashProblem: string | null;
}

export interface DeleteOutcome {
  path: string;
  trash: string;
  permanent: boolean;
  needsPermanent: string | null;
  listError: string | null;
}

export interface ListingRow {
  name: string;
  displayName: string;
  description: string | null;
  version: string;
  versions: string[];
  origin: TrustOrigin | (string & {});
  repository: string;
  repositoryName: string | null;
  publisher: string | null;
  unity: string | null;
  isTemplate: boolean;
}

export interface BrowseRepository {
  url: string;
  name: string | null;
  fromCache: boolean;
}

export interface BrowseResult {
  packages: ListingRow[];
  repositories: BrowseRepository[];
  warnings: string[];
}

export interface RepositoryRow {
  url: string;
  name: string | null;
  builtIn: boolean;
  approved: boolean;
  fromCache: boolean;
  /** null while the listing has not been read. */
  packageCount: number | null;
  headers: { name: string; stored: boolean }[];
}

/** The added repository; warning is left out when there is none. */
export interface AddedRepository extends Partial<RepositoryRow> {
  url: string;
  name: string | null;
  warning?: string;
}

/** Answers that later screens read in full; typed loosely until those screens land. */
export type JsonRecord = Record<string, unknown>;
