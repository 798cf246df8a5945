// What the Unity commands answer, as far as the screens read it.
import { kivApi } from '../../bridge/commands';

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

/** The editor a project or a created project names. */
export type { ProjectEditor as ProjectEditor } from '../../bridge/types';

/** The Unity commands with the shapes above. */
export const unityApi = {
  tools: () => kivApi.unity() as unknown as Promise<UnityTools>,
  requiredEditor: (template: string) => kivApi.requiredEditor(template),
  requiredModules: (template: string) => kivApi.requiredModules(template),
  installModules: (version: string, modules: string[]) =>
    kivApi.installUnityModules(version, modules) as Promise<ModuleInstallAnswer>,
  hubInstallLink: (version: string) => kivApi.hubInstallLink(version),
  openInUnity: (path: string) => kivApi.openInUnity(path),
};
