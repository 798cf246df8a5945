import { kivApi } from '../../bridge/commands';
import { runWithApprovals, type Approve } from '../changeFlow';
import type { KivCreatedProject, KivCreateProjectRequest } from '../../bridge/types';

export type CreateRequest = Omit<KivCreateProjectRequest, 'approve'>;

/**
 * Creates a project, asking for the template's sources first when they need it, then settles the
 * template's own packages the same way. Null when the user declined before anything was created;
 * a decline of the packages still answers the created project, with its resolve unsettled.
 */
export async function createWithApprovals(approve: Approve, request: CreateRequest): Promise<KivCreatedProject | null> {
  const answer = await runWithApprovals(approve, (keys) =>
    kivApi.createProject({ ...request, approve: keys }),
  );
  if (!answer || answer.status !== 'created') return null;
  const created = answer;
  if (created.resolve?.status !== 'needsApproval') return created;
  let first = true;
  const resolve = await runWithApprovals(approve, (keys) => {
    if (first) {
      first = false;
      return Promise.resolve(created.resolve);
    }
    return kivApi.projectChange(created.path, { kind: 'resolve' }, keys);
  });
  return resolve ? { ...created, resolve } : created;
}
