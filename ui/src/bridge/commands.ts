// A thin typed wrapper for every command of the launcher. Argument keys are exactly those the
// native side reads; optional arguments are sent with their documented default.
import { invoke } from './core';
import type {
  AcceleratorClearAnswer,
  AcceleratorClearScope,
  AcceleratorDownloadAnswer,
  AcceleratorInstallAnswer,
  AcceleratorInstallRequest,
  AcceleratorLinkAnswer,
  AcceleratorOpenTarget,
  AcceleratorPrefsUpdate,
  AcceleratorServiceAction,
  AcceleratorView,
  AddedRepository,
  ApiKeyRecord,
  AppConfig,
  AppListEntry,
  BrowseResult,
  ChangeOp,
  ChangeOutcome,
  ChatConnectionStatus,
  ClientBranch,
  CustomGame,
  CustomGameInput,
  DeleteOutcome,
  DeletePreview,
  DryRunLaunch,
  InstallOutcome,
  JsonRecord,
  KivCliKeyStatus,
  KivCreateOutcome,
  KivCreateProjectRequest,
  KivLink,
  KivLocalTemplate,
  KivPrefs,
  KivPrefsUpdate,
  KivPublishResult,
  KivTemplateDefinition,
  KivTemplatesView,
  LaunchOptions,
  LaunchOptionsView,
  LaunchProfileEntry,
  LaunchRequest,
  LibraryGame,
  LoginAttempt,
  SignInReach,
  MigrateResult,
  ModuleInstallAnswer,
  PeerAccessSnapshot,
  PeerDecision,
  Profile,
  ProjectDetail,
  ProjectEditor,
  ProjectList,
  ProjectSummary,
  RepositoryRow,
  SelfUpdateStatus,
  SessionChannelStatus,
  SessionView,
  SettingsView,
  SteamShortcutStatus,
  TrayStatus,
  UnityTools,
  UpdateCheckResult,
} from './types';

export const launcherApi = {
  getConfig: () => invoke<AppConfig>('get_config'),
  currentSession: () => invoke<SessionView>('current_session'),
  revealCredential: () => invoke<string>('reveal_credential'),
  fetchProfile: () => invoke<Profile>('fetch_profile'),
  beginLogin: () => invoke<LoginAttempt>('begin_login'),
  cancelLogin: () => invoke<null>('cancel_login'),
  signInReachable: () => invoke<SignInReach>('sign_in_reachable'),
  logout: () => invoke<SessionView>('logout'),
  getLibrary: () => invoke<LibraryGame[]>('get_library'),
  launchGame: (gameId: string, req: LaunchRequest) => invoke<DryRunLaunch>('launch_game', { gameId, req }),
  dryRunLaunch: (gameId: string, req: LaunchRequest) => invoke<DryRunLaunch>('dry_run_launch', { gameId, req }),
  joinInstance: (instanceId: string, label: string | null = null) =>
    invoke<'sent' | 'launched'>('join_instance', { instanceId, label }),
  answerCall: (callId: string) => invoke<'sent' | 'launched'>('answer_call', { callId }),
  callTakeLink: () => invoke<string | null>('call_take_link'),
  checkForUpdates: (gameId: string, fresh = false) =>
    invoke<UpdateCheckResult>('check_for_updates', { gameId, fresh }),
  installUpdates: (gameId: string, displayName: string) =>
    invoke<InstallOutcome>('install_updates', { gameId, displayName }),
  runningGames: (gameIds: string[]) => invoke<string[]>('running_games', { gameIds }),
  cancelInstall: (discard: boolean) => invoke<null>('cancel_install', { discard }),
  discardPartialInstall: (gameId: string) => invoke<null>('discard_partial_install', { gameId }),
  checkTool: (tool: string) => invoke<unknown>('check_tool', { tool }),
  getSettings: () => invoke<SettingsView>('get_settings'),
  listApps: () => invoke<AppListEntry[]>('list_apps'),
  clearUgcCache: () => invoke<SettingsView>('clear_ugc_cache'),
  steamShortcutStatus: () => invoke<SteamShortcutStatus>('steam_shortcut_status'),
  restartSteam: () => invoke<SteamShortcutStatus>('restart_steam'),
  getSessionChannel: () => invoke<SessionChannelStatus>('get_session_channel'),
  listPeerAccess: () => invoke<PeerAccessSnapshot>('list_peer_access'),
  restartApp: () => invoke<null>('restart_app'),
  getTrayStatus: () => invoke<TrayStatus>('get_tray_status'),
  listCustomGames: () => invoke<CustomGame[]>('list_custom_games'),
  setDefaultInstallDir: (path: string) => invoke<SettingsView>('set_default_install_dir', { path }),
  setUgcCacheDir: (path: string) => invoke<SettingsView>('set_ugc_cache_dir', { path }),
  proposedInstallDir: (appId: string) => invoke<string>('proposed_install_dir', { appId }),
  uninstallApp: (appId: string) => invoke<AppListEntry[]>('uninstall_app', { appId }),
  getSelectedBranch: (appId: string) => invoke<string>('get_selected_branch', { appId }),
  getSelectedProfile: (appId: string) => invoke<string | null>('get_selected_profile', { appId }),
  relocateInstalledApp: (appId: string, parentDir: string) =>
    invoke<string>('relocate_installed_app', { appId, parentDir }),
  takeRelocationNotices: () => invoke<string[]>('take_relocation_notices'),
  setNotificationSettings: (updateAvailable: boolean, downloadComplete: boolean) =>
    invoke<SettingsView>('set_notification_settings', { updateAvailable, downloadComplete }),
  setBandwidthCap: (bytesPerSec: number | null) => invoke<SettingsView>('set_bandwidth_cap', { bytesPerSec }),
  setPauseDuringGameplay: (enabled: boolean) => invoke<SettingsView>('set_pause_during_gameplay', { enabled }),
  setSteamvrLibrary: (enabled: boolean) => invoke<SettingsView>('set_steamvr_library', { enabled }),
  setDesktopShortcuts: (enabled: boolean) => invoke<SettingsView>('set_desktop_shortcuts', { enabled }),
  setStartMenuShortcuts: (enabled: boolean) => invoke<SettingsView>('set_start_menu_shortcuts', { enabled }),
  setDevMode: (enabled: boolean) => invoke<SettingsView>('set_dev_mode', { enabled }),
  setSessionChannel: (enabled: boolean) => invoke<SessionChannelStatus>('set_session_channel', { enabled }),
  setLogLevel: (level: string) => invoke<SettingsView>('set_log_level', { level }),
  respondPeerAccess: (requestId: number, decision: PeerDecision) =>
    invoke<PeerAccessSnapshot>('respond_peer_access', { requestId, decision }),
  removeAllowedProject: (projectPath: string) =>
    invoke<PeerAccessSnapshot>('remove_allowed_project', { projectPath }),
  revokePeerAccess: (pid: number, startedAt: number | string) =>
    invoke<PeerAccessSnapshot>('revoke_peer_access', { pid, startedAt }),
  setDevEndpoint: (baseUrl: string | null) => invoke<SettingsView>('set_dev_endpoint', { baseUrl }),
  listBranches: (gameId: string) => invoke<ClientBranch[]>('list_branches', { gameId }),
  launchProfiles: (gameId: string) => invoke<LaunchProfileEntry[]>('launch_profiles', { gameId }),
  setSelectedBranch: (appId: string, branch: string) => invoke<string>('set_selected_branch', { appId, branch }),
  setSelectedProfile: (appId: string, profileId: string) =>
    invoke<string>('set_selected_profile', { appId, profileId }),
  getLaunchOptions: (gameId: string, profileId: string) =>
    invoke<LaunchOptionsView>('get_launch_options', { gameId, profileId }),
  setLaunchOptions: (gameId: string, profileId: string, options: LaunchOptions) =>
    invoke<LaunchOptionsView>('set_launch_options', { gameId, profileId, options }),
  addCustomGame: (game: CustomGameInput) => invoke<CustomGame>('add_custom_game', { game }),
  updateCustomGame: (id: string, game: CustomGameInput) => invoke<CustomGame>('update_custom_game', { id, game }),
  removeCustomGame: (id: string) => invoke<null>('remove_custom_game', { id }),
};

export const selfUpdateApi = {
  checkSelfUpdate: () => invoke<SelfUpdateStatus>('check_self_update'),
  downloadSelfUpdate: () => invoke<SelfUpdateStatus>('download_self_update'),
  /** Null when nothing was installed; the status of a build that was held back instead. */
  applySelfUpdate: () => invoke<SelfUpdateStatus | null>('apply_self_update'),
};

export const chatApi = {
  /** Rejects with a ChatError record, not a text. */
  chatRequest: <T = JsonRecord>(op: string, variables: Record<string, unknown> = {}) =>
    invoke<T>('chat_request', { op, variables }),
  chatWatch: (conversationId: string | null) => invoke<null>('chat_watch', { conversationId }),
  chatConnectionStatus: () => invoke<ChatConnectionStatus>('chat_connection_status'),
  chatReconnect: () => invoke<null>('chat_reconnect'),
  chatSetUnread: (count: number) => invoke<null>('chat_set_unread', { count }),
  chatShowInGame: (target: { conversationId?: string | null; userId?: string | null }) =>
    invoke<boolean>('chat_show_in_game', {
      conversationId: target.conversationId ?? null,
      userId: target.userId ?? null,
    }),
  gameSessionAttached: () => invoke<boolean>('game_session_attached'),
};

export const kivApi = {
  prefs: () => invoke<KivPrefs>('kiv_prefs'),
  projects: () => invoke<ProjectList>('kiv_projects'),
  unity: () => invoke<UnityTools>('kiv_unity'),
  refresh: () => invoke<null>('kiv_refresh'),
  takeLink: () => invoke<KivLink | null>('kiv_take_link'),
  setPrefs: (update: KivPrefsUpdate) => invoke<KivPrefs>('kiv_set_prefs', { update }),
  revokeApproval: (key: string) => invoke<KivPrefs>('kiv_revoke_approval', { key }),
  projectAdd: (path: string) => invoke<ProjectSummary>('kiv_project_add', { path }),
  projectForget: (path: string) => invoke<unknown>('kiv_project_forget', { path }),
  projectDeletePreview: (path: string) => invoke<DeletePreview>('kiv_project_delete_preview', { path }),
  project: (path: string) => invoke<ProjectDetail>('kiv_project', { path }),
  migrateProject: (path: string) => invoke<MigrateResult>('kiv_migrate_project', { path }),
  openInUnity: (path: string) => invoke<ProjectEditor>('kiv_open_in_unity', { path }),
  projectDelete: (path: string, confirmName: string, permanent: boolean) =>
    invoke<DeleteOutcome>('kiv_project_delete', { path, confirmName, permanent }),
  projectChange: (path: string, op: ChangeOp, approve: string[] | null = null) =>
    invoke<ChangeOutcome>('kiv_project_change', { path, op, approve }),
  createProject: (request: KivCreateProjectRequest) => invoke<KivCreateOutcome>('kiv_create_project', { request }),
  browse: (repository: string | null, search: string, refresh = false) =>
    invoke<BrowseResult>('kiv_browse', { repository, search, refresh }),
  repositories: (refresh = false) => invoke<RepositoryRow[]>('kiv_repositories', { refresh }),
  addRepository: (url: string, headers: [string, string][], approve: boolean) =>
    invoke<AddedRepository>('kiv_add_repository', { url, headers, approve }),
  removeRepository: (url: string) => invoke<unknown>('kiv_remove_repository', { url }),
  setRepositoryApproved: (url: string, approved: boolean) =>
    invoke<unknown>('kiv_set_repository_approved', { url, approved }),
  templates: (refresh = false) => invoke<KivTemplatesView>('kiv_templates', { refresh }),
  templateSave: (definition: KivTemplateDefinition, originalId: string | null = null) =>
    invoke<unknown>('kiv_template_save', { definition, originalId }),
  templateDelete: (id: string) => invoke<unknown>('kiv_template_delete', { id }),
  templateExport: (id: string, outDir: string) => invoke<string>('kiv_template_export', { id, outDir }),
  templateImport: (file: string) => invoke<KivLocalTemplate>('kiv_template_import', { file }),
  templateFromProject: (
    path: string,
    id: string,
    displayName: string | null = null,
    description: string | null = null,
    base: string | null = null,
  ) => invoke<KivLocalTemplate>('kiv_template_from_project', { path, id, displayName, description, base }),
  templatePublish: (id: string, version: string, license: string) =>
    invoke<KivPublishResult>('kiv_template_publish', { id, version, license }),
  publishPackage: (dir: string) => invoke<KivPublishResult>('kiv_publish_package', { dir }),
  requiredEditor: (template: string) => invoke<string | null>('kiv_required_editor', { template }),
  requiredModules: (template: string) => invoke<string[]>('kiv_required_modules', { template }),
  installUnityModules: (version: string, modules: string[]) =>
    invoke<ModuleInstallAnswer>('kiv_install_unity_modules', { version, modules }),
  hubInstallLink: (version: string) => invoke<string>('kiv_hub_install_link', { version }),
};

export const acceleratorApi = {
  status: (light = false) => invoke<AcceleratorView>('accelerator_status', { light }),
  acceptTerms: (accepted: boolean) => invoke<AcceleratorView>('accelerator_accept_terms', { accepted }),
  setPrefs: (update: AcceleratorPrefsUpdate) => invoke<AcceleratorView>('accelerator_set_prefs', { update }),
  download: () => invoke<AcceleratorDownloadAnswer>('accelerator_download'),
  adminPassword: () => invoke<string | null>('accelerator_admin_password'),
  install: (request: AcceleratorInstallRequest) => invoke<AcceleratorInstallAnswer>('accelerator_install', { request }),
  link: (path: string | null = null) => invoke<AcceleratorLinkAnswer>('accelerator_link', { path }),
  unlinkProject: (path: string) => invoke<AcceleratorLinkAnswer>('accelerator_unlink_project', { path }),
  clear: (scope: AcceleratorClearScope, prefixes: string[] | null = null) =>
    invoke<AcceleratorClearAnswer>('accelerator_clear', { request: { scope, prefixes } }),
  service: (action: AcceleratorServiceAction) => invoke<AcceleratorView>('accelerator_service', { action }),
  open: (what: AcceleratorOpenTarget) => invoke<null>('accelerator_open', { what }),
};

export const apiKeysApi = {
  list: () => invoke<ApiKeyRecord[]>('list_api_keys'),
  kivCliKeyStatus: () => invoke<KivCliKeyStatus>('kiv_cli_key_status'),
  create: (name: string, scopes: string[], expiresAt: string | null) =>
    invoke<{ key: string; api_key: ApiKeyRecord }>('create_api_key', { name, scopes, expiresAt }),
  revoke: (id: string) => invoke<ApiKeyRecord>('revoke_api_key', { id }),
  storeKivCliKey: (key: string) => invoke<KivCliKeyStatus>('store_kiv_cli_key', { key }),
};
