import { describe, expect, it } from 'vitest';
import { fakeApi, settle, type Handler } from '../../test/fakeApi';
import { memoryStorage } from '../../test/memoryStorage';
import { AppController } from '../../state/app';
import { Session } from '../../state/session';
import type { ConflictStateDto } from '../../generated/commands';
import { conflictCallbacks } from './conflictActions';

const P = '/r/';

const conflictState = (operation: string, files: string[]): ConflictStateDto => ({
  operation,
  oursLabel: 'the branch you are on',
  theirsLabel: 'the patch being applied',
  files: files.map((path) => ({ path, kind: 'both changed it', hasBase: true, hasOurs: true, hasTheirs: true, exactName: true })),
  mergeMessage: null,
});

async function opened(handlers: Record<string, Handler>) {
  const f = fakeApi(handlers);
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), pickFolder: async () => null, root: document.createElement('html') });
  await c.openInTab('/r');
  await settle();
  f.calls.length = 0;
  toasts.length = 0;
  return { f, c, toasts };
}

describe('concluding a merge', () => {
  it('commits with the message the view hands over', async () => {
    const { c, f, toasts } = await opened({ conflicts: () => conflictState('merge', []), commit_merge: () => 'c0ffee' });
    conflictCallbacks(c, 'merge').onFinish('Merge side, reviewed by Kim\n');
    await settle();
    expect(f.calls.filter(([name]) => name === 'commit_merge')).toEqual([
      ['commit_merge', { path: P, message: 'Merge side, reviewed by Kim\n' }],
    ]);
    expect(toasts).toContainEqual(['success', 'Merge committed']);
  });
});

describe('continuing a patch series', () => {
  it.each<[string, Record<string, Handler>, [string, string]]>([
    ['the series ends', { continue_patching: () => ({ state: 'all', commits: 0 }), conflicts: () => conflictState('none', []) },
      ['success', 'The series is applied']],
    ['the next patch conflicts',
      { continue_patching: () => ({ state: 'conflicted', applied: 2, total: 3, detail: 'error: Failed to merge in the changes.' }),
        conflicts: () => conflictState('apply-patch', ['f.txt']) },
      ['info', 'The next patch conflicts too — resolve it below']],
    ['git will not go on',
      { continue_patching: () => ({ state: 'conflicted', applied: 1, total: 3, detail: "Applying: two\nNo changes - did you forget to use 'git add'?" }),
        conflicts: () => conflictState('apply-patch', []) },
      ['danger', "git did not go on with the series: Applying: two\nNo changes - did you forget to use 'git add'?"]],
  ])('when %s', async (_name, handlers, toast) => {
    const { c, toasts } = await opened(handlers);
    conflictCallbacks(c, 'apply-patch').onContinue?.();
    await settle();
    await settle();
    expect(toasts).toEqual([toast]);
  });
});
