// A scriptable stand-in for the launcher's bridge (window.__ORVANE__), used by every interface
// test: it answers every command the page may invoke, records each call with its arguments,
// lets a test change answers, hold answers or listener registrations back, and emit events.
//
// The function is self-contained so that a browser test can hand its source to the page:
//   `window.__FAKE__ = (${installFakeBridge})(window, ${JSON.stringify(scenario)})`
// scenario: { responses: {command: value}, errors: {command: text}, held: [command],
//             heldListens: [event], missing: [command] }

/** @param {any} target @param {any} [scenario] */
export function installFakeBridge(target, scenario = {}) {
  const settings = {
    default_install_dir: '/home/player/Games',
    installed_apps: [],
    settings_file_path: '/home/player/.local/share/Orvane Launcher/settings.json',
    log_dir: '/home/player/.config/Orvane/logs',
    ugc_cache_dir: null,
    ugc_cache_size_bytes: null,
    bandwidth_cap_bytes_per_sec: null,
    pause_during_gameplay: true,
    steamvr_library: false,
    desktop_shortcuts: false,
    start_menu_shortcuts: false,
    notifications: { update_available: true, download_complete: true },
    log_level: 'info',
    dev_mode: false,
    dev_api_base_url: null,
  };
  const channel = { enabled: false, address: null, error: null };
  const peers = { channel, pending: [], granted: [], allowedProjects: [] };
  const signedOut = { authenticated: false, user_handle: null };
  const selfUpdate = { available: false, current_version: '0.6.37', latest_version: null, notes: null, ready: false, error: null };
  const accelerator = {
    platform: 'linux', canInstallHere: false, local: true, installed: false, running: false, termsAccepted: false,
    projects: [], linkedCount: 0, endpoint: null, installerPath: null,
    release: { version: 'v1.9.0+g1', date: '2026-05-01', url: 'https://unity.test/accelerator.run', fileName: 'accelerator-linux.run' },
    prefs: { enabled: false, importResultCaching: true, perProjectNamespaces: false, endpoint: null, storageDir: null, adminUsername: null },
  };
  const kivPrefs = {
    projectsDir: '/home/player/Unity', prerelease: false, setupComplete: true, devRegistryUrl: null,
    registryUrl: 'https://registry.test', kivHome: '/home/player/.kiv', approvedPublishers: [], approvedRepositories: [],
    cliKeyStored: false,
  };
  // The package manager's answers have the launcher's shapes: every key present, null when unset,
  // but a repository row's warning, which is left out when there is none.
  const noEditor = { version: null, revision: null, installed: null, hubInstallUrl: null };
  const applied = { status: 'applied', installed: [], removed: [], unchanged: 0, upmSet: [], upmRemoved: [], legacyRemoved: [], warnings: [] };
  const summaryOf = (path) => ({
    path, name: String(path).split('/').filter(Boolean).pop() || String(path), exists: true, unityVersion: null,
    managed: true, needsMigration: false, packageCount: 0, error: null,
  });
  const launchOptions = { executable: null, args: [], env: {}, working_dir: null };
  const localTemplate = (id) => ({
    id, path: `/home/player/.kiv/templates/${id}`, error: null,
    definition: { kivTemplate: 1, id, base: 'com.pellix.template.avatar', kivDependencies: {}, repositories: [] },
  });
  const publish = { name: 'com.example.pkg', version: '1.0.0', state: 'pending', reasons: [], warnings: [], credential: 'session' };

  /** Default answers, by command; a function gets the arguments. */
  const defaults = {
    // general launcher commands
    get_config: {
      api: { base_url: 'https://api.orvane.test', auth_url: 'https://orvane.test/login' },
      content: { game_id: 'pellixV7qK2mZr8Xw3NtA', branch: 'main' },
      kiv: { registry_url: 'https://registry.test' },
      ui: { patch_notes_url: '' },
      app_version: '0.6.37', git_hash: 'c0ffee1', git_dirty: false, build_date: '2026-01-01',
      require_login: true, default_api_base_url: 'https://api.orvane.test', date_locale: null,
    },
    current_session: signedOut,
    reveal_credential: 'child-token',
    fetch_profile: { id: 'user-1', username: 'player', name: 'Player One', picture: null, badges: [], tags: [], staff: false },
    begin_login: { state: 'abcdefghijklmnopqrstuvwxyz012345', url: 'https://orvane.test/login?state=abc', opened: true },
    cancel_login: null,
    sign_in_reachable: { reachable: true, message: null },
    logout: signedOut,
    get_library: [],
    launch_game: { spawned: true, executable: '/games/game', args: [], env: {}, working_dir: null, profile_id: null, note: null },
    dry_run_launch: { spawned: false, executable: null, args: [], env: {}, working_dir: null, profile_id: null, note: 'dry-run: no process spawned' },
    join_instance: 'sent',
    answer_call: 'sent',
    call_take_link: null,
    check_for_updates: { kind: 'not_signed_in' },
    install_updates: (a) => ({ version: '1.0.0', branch: 'main', install_dir: `/home/player/Games/${a.gameId}`, up_to_date_before: false, installed_version_after: '1.0.0', paused: false, discarded: false }),
    running_games: [],
    cancel_install: null,
    discard_partial_install: null,
    check_tool: null,
    get_settings: settings,
    list_apps: [],
    clear_ugc_cache: settings,
    steam_shortcut_status: { pending: null, restart_blocked: null },
    restart_steam: { pending: null, restart_blocked: null },
    get_session_channel: channel,
    list_peer_access: peers,
    restart_app: null,
    get_tray_status: { usable: true },
    list_custom_games: [],
    set_default_install_dir: (a) => ({ ...settings, default_install_dir: a.path }),
    set_ugc_cache_dir: (a) => ({ ...settings, ugc_cache_dir: a.path }),
    proposed_install_dir: (a) => `/home/player/Games/${a.appId}`,
    uninstall_app: [],
    get_selected_branch: 'main',
    get_selected_profile: null,
    relocate_installed_app: (a) => `${a.parentDir}/OrvaneLibrary/${a.appId}`,
    take_relocation_notices: [],
    set_notification_settings: (a) => ({ ...settings, notifications: { update_available: a.updateAvailable, download_complete: a.downloadComplete } }),
    set_bandwidth_cap: (a) => ({ ...settings, bandwidth_cap_bytes_per_sec: a.bytesPerSec }),
    set_pause_during_gameplay: (a) => ({ ...settings, pause_during_gameplay: a.enabled }),
    set_steamvr_library: (a) => ({ ...settings, steamvr_library: a.enabled }),
    set_desktop_shortcuts: (a) => ({ ...settings, desktop_shortcuts: a.enabled }),
    set_start_menu_shortcuts: (a) => ({ ...settings, start_menu_shortcuts: a.enabled }),
    set_dev_mode: (a) => ({ ...settings, dev_mode: a.enabled }),
    set_session_channel: (a) => ({ ...channel, enabled: a.enabled }),
    set_log_level: (a) => ({ ...settings, log_level: a.level }),
    respond_peer_access: peers,
    remove_allowed_project: peers,
    revoke_peer_access: peers,
    set_dev_endpoint: (a) => ({ ...settings, dev_api_base_url: a.baseUrl }),
    list_branches: [{ branch: 'main', build_version: '1.0.0', description: null, access: 'public' }],
    launch_profiles: [{ id: 'default', name: 'Desktop' }],
    set_selected_branch: (a) => String(a.branch).trim(),
    set_selected_profile: (a) => String(a.profileId).trim(),
    get_launch_options: { values: launchOptions, defaults: launchOptions, customized: false },
    set_launch_options: (a) => ({ values: a.options, defaults: launchOptions, customized: true }),
    add_custom_game: (a) => ({ id: 'custom-1', ...a.game }),
    update_custom_game: (a) => ({ id: a.id, ...a.game }),
    remove_custom_game: null,
    // launcher self-update
    check_self_update: selfUpdate,
    download_self_update: selfUpdate,
    apply_self_update: null,
    // chat
    chat_request: {},
    chat_watch: null,
    chat_connection_status: { status: 'disabled' },
    chat_reconnect: null,
    chat_set_unread: null,
    chat_show_in_game: false,
    game_session_attached: false,
    // package manager
    kiv_prefs: kivPrefs,
    kiv_projects: { projectsDir: '/home/player/Unity', projects: [] },
    kiv_unity: { hub: { installed: false, location: null, downloadUrl: 'https://unity.test/hub' }, editors: [] },
    kiv_refresh: null,
    kiv_take_link: null,
    kiv_set_prefs: (a) => ({ ...kivPrefs, ...a.update }),
    kiv_revoke_approval: kivPrefs,
    kiv_project_add: (a) => summaryOf(a.path),
    kiv_project_forget: null,
    kiv_project_delete_preview: (a) => ({ path: a.path, name: summaryOf(a.path).name, bytes: 0, files: 0, unreadable: 0, trash: 'Trash', trashProblem: null }),
    kiv_project: (a) => ({ summary: summaryOf(a.path), editor: noEditor, packages: [], localPackages: [], updates: [], repositories: [], problems: [], warnings: [] }),
    kiv_migrate_project: { moved: [], keptInVpm: [], resolve: applied },
    kiv_open_in_unity: noEditor,
    kiv_project_delete: (a) => ({ path: a.path, trash: 'Trash', permanent: a.permanent, needsPermanent: null, listError: null }),
    kiv_project_change: applied,
    kiv_create_project: (a) => ({
      status: 'created', path: `${String(a.request.parentDir).replace(/\/+$/, '')}/${a.request.name}`, template: a.request.template, templateVersion: '1.0.0',
      imports: [], warnings: [], editor: { version: a.request.unity || '6000.5.9f1', revision: null, installed: null, hubInstallUrl: null },
      resolve: { status: 'applied', installed: [], removed: [], unchanged: 0, upmSet: [], upmRemoved: [], legacyRemoved: [], warnings: [] },
    }),
    kiv_browse: { packages: [], repositories: [], warnings: [] },
    kiv_repositories: [],
    kiv_add_repository: (a) => ({ url: a.url, name: 'Repository', id: null, builtIn: false, headers: a.headers.map(([name]) => ({ name, stored: true })), approved: a.approve, packageCount: 1, fromCache: false }),
    kiv_remove_repository: null,
    kiv_set_repository_approved: null,
    kiv_templates: { packages: [], definitions: [], warnings: [] },
    kiv_template_save: null,
    kiv_template_delete: null,
    kiv_template_export: (a) => `${a.outDir}/${a.id}.kivtemplate`,
    kiv_template_import: localTemplate('com.example.imported'),
    kiv_template_from_project: (a) => localTemplate(String(a.id).trim()),
    kiv_template_publish: publish,
    kiv_publish_package: publish,
    kiv_required_editor: null,
    kiv_required_modules: [],
    kiv_install_unity_modules: { status: 'done', missing: [] },
    kiv_hub_install_link: (a) => `unityhub://${a.version}/abcdef`,
    // Unity Accelerator
    accelerator_status: accelerator,
    accelerator_accept_terms: (a) => Object.assign(accelerator, { termsAccepted: a.accepted }),
    accelerator_set_prefs: (a) => Object.assign(accelerator, { prefs: { ...accelerator.prefs, ...a.update } }),
    accelerator_download: { path: '/tmp/accelerator.run', bytes: 1, signature: { state: 'unchecked', signer: null, reason: null, unity: false } },
    accelerator_admin_password: null,
    accelerator_install: { status: 'notDownloaded' },
    accelerator_link: { view: accelerator, skipped: [], errors: [] },
    accelerator_unlink_project: { view: accelerator, skipped: [], errors: [] },
    accelerator_clear: { namespaces: [], deletedDirs: [], output: '', view: accelerator },
    accelerator_service: accelerator,
    accelerator_open: null,
    // API keys
    list_api_keys: [],
    kiv_cli_key_status: { stored: false, prefix: null },
    create_api_key: (a) => ({ key: 'ovk_secret', api_key: { id: 'key-1', name: a.name, prefix: 'ovk_', scopes: a.scopes, status: 'active', created_at: '2026-01-01T00:00:00Z', expires_at: a.expiresAt, last_used_at: null, revoked_at: null } }),
    revoke_api_key: (a) => ({ id: a.id, name: 'Key', prefix: 'ovk_', scopes: ['kiv_read'], status: 'revoked', created_at: '2026-01-01T00:00:00Z', expires_at: null, last_used_at: null, revoked_at: '2026-01-02T00:00:00Z' }),
    store_kiv_cli_key: (a) => ({ stored: true, prefix: String(a.key).trim().slice(0, 8) }),
    // framework operations the page uses
    'plugin:window|close': null,
    'plugin:window|is_focused': true,
    'plugin:window|start_dragging': null,
    'plugin:window|internal_toggle_maximize': null,
    'plugin:dialog|open': null,
    'plugin:dialog|message': true,
    'plugin:opener|open_url': null,
    'plugin:opener|open_path': null,
    'plugin:autostart|is_enabled': false,
    'plugin:autostart|enable': null,
    'plugin:autostart|disable': null,
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted',
    'plugin:notification|notify': null,
  };

  const answers = new Map();
  for (const [command, value] of Object.entries(scenario.responses || {})) answers.set(command, { value });
  for (const [command, error] of Object.entries(scenario.errors || {})) answers.set(command, { error });
  const missing = new Set(scenario.missing || []);
  const heldCommands = new Map((scenario.held || []).map((c) => [c, []]));
  const heldListens = new Map((scenario.heldListens || []).map((e) => [e, []]));

  const calls = [];
  const registrations = [];
  let nextListener = 1;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const later = () => new Promise((resolve) => setTimeout(resolve, 0));

  function answer(command, args) {
    const scripted = answers.get(command);
    if (scripted && 'error' in scripted) return Promise.reject(clone(scripted.error));
    if (scripted && 'fn' in scripted) return Promise.resolve().then(() => scripted.fn(args, controller)).then(clone);
    if (scripted) return Promise.resolve(clone(scripted.value));
    if (missing.has(command) || !(command in defaults)) return Promise.reject(`Command ${command} not found`);
    const d = defaults[command];
    return Promise.resolve(clone(typeof d === 'function' ? d(args) : d));
  }

  function invoke(command, args) {
    const recorded = { command: String(command), args: clone(args === undefined ? {} : args) };
    calls.push(recorded);
    const queue = heldCommands.get(recorded.command);
    const gate = queue ? new Promise((resolve) => queue.push(resolve)) : later();
    return gate.then(() => answer(recorded.command, recorded.args));
  }

  function listen(event, handler) {
    const registration = { event: String(event), id: nextListener++, handler, active: false, releases: 0 };
    registrations.push(registration);
    calls.push({ command: 'plugin:event|listen', args: { event: registration.event } });
    const release = () => {
      registration.releases += 1;
      registration.active = false;
      calls.push({ command: 'plugin:event|unlisten', args: { event: registration.event, eventId: registration.id } });
    };
    const queue = heldListens.get(registration.event);
    const gate = queue ? new Promise((resolve) => queue.push(resolve)) : later();
    return gate.then(() => {
      registration.active = true;
      return release;
    });
  }

  let permission = 'default';
  class Notification {
    constructor(title, options) {
      invoke('plugin:notification|notify', { options: Object.assign({}, options || {}, { title: String(title) }) }).catch(() => {});
    }
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      const result = await invoke('plugin:notification|request_permission');
      permission = result === 'prompt' || result === 'prompt-with-rationale' ? 'default' : result;
      return result;
    }
  }

  const controller = {
    calls,
    registrations,
    /** Answers a command with a value from now on. */
    respond(command, value) {
      answers.set(command, { value });
    },
    /** Rejects a command with the given error from now on. */
    fail(command, error) {
      answers.set(command, { error });
    },
    /** Answers a command through a function of (args, controller). */
    handle(command, fn) {
      answers.set(command, { fn });
    },
    /** Holds answers of a command back until release(command). */
    hold(command) {
      if (!heldCommands.has(command)) heldCommands.set(command, []);
    },
    release(command) {
      const queue = heldCommands.get(command) || [];
      heldCommands.delete(command);
      for (const resume of queue) resume();
    },
    holdListens(event) {
      if (!heldListens.has(event)) heldListens.set(event, []);
    },
    releaseListens(event) {
      const queue = heldListens.get(event) || [];
      heldListens.delete(event);
      for (const resume of queue) resume();
    },
    /** Delivers an event to every active listener, as the launcher does. */
    emit(event, payload) {
      let delivered = 0;
      for (const r of registrations.slice()) {
        if (r.event !== event || !r.active) continue;
        delivered += 1;
        r.handler({ event, id: r.id, payload: clone(payload) });
      }
      return delivered;
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command).map((c) => c.args);
    },
    listenersOf(event) {
      return registrations.filter((r) => r.event === event).map((r) => ({ id: r.id, active: r.active, releases: r.releases }));
    },
    commands() {
      return Object.keys(defaults);
    },
  };

  Object.defineProperty(target, '__ORVANE__', { value: Object.freeze({ invoke, listen }), configurable: true, writable: true });
  Object.defineProperty(target, 'Notification', { value: Notification, configurable: true, writable: true });
  return controller;
}
