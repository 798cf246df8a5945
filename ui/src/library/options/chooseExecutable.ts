import { errorText } from '../../bridge/core';
import { choosePath } from '../../lib/dialogs';
import { programFilters, relativeToInstall } from './launchOptions';

/** The native file dialog in the install folder: the chosen executable as it is stored, or null. */
export async function chooseExecutable(installDir: string | null): Promise<string | null> {
  try {
    const answer = await choosePath({
      multiple: false,
      title: 'Choose the executable to launch',
      defaultPath: installDir ?? undefined,
      filters: programFilters(),
    });
    const path = Array.isArray(answer) ? answer[0] : answer;
    return path ? relativeToInstall(path, installDir) : null;
  } catch (err) {
    console.error('file dialog failed', errorText(err));
    return null;
  }
}
