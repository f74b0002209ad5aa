import { describe, expect, it } from 'vitest';
import { fakeApi, row } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { buildActions, buildContextHandlers } from '../../state/actions';
import { Session } from '../../state/session';
import { menuContextOf } from '../menus/useMenus';
import { treeCallbacks } from './wiring';

async function controller() {
  const f = fakeApi({ read_session: () => ({}) });
  const session = new Session(f.api, null);
  await session.load();
  const c = new AppController({ api: f.api, session, push: () => {}, listen: async () => () => {}, pickFolder: async () => null });
  return { c, f };
}

describe('what the tree and its menus do in the App', () => {
  it('selects the newest commit carrying a branch, local or remote, and opens the drop dialog', async () => {
    const { c } = await controller();
    const rows = [row('a', 0, { refs: [] }), row('b', 0, { refs: [{ name: 'origin/x', kind: 'remote' }] }), row('c', 0, { refs: [{ name: 'x', kind: 'branch' }] })];
    c.set({ graph: { rows, laneCount: 1, tookMs: 1 } as never, mode: 'changes' });
    const t = treeCallbacks(c, buildActions(c));
    t.onSelect('origin/x');
    expect(c.getState()).toMatchObject({ selectedBranch: 'origin/x', mode: 'history', selectedCommit: rows[1].id });
    t.onSelect('x');
    expect(c.getState().selectedCommit).toBe(rows[2].id);
    t.onSelect('nowhere');
    expect(c.getState()).toMatchObject({ selectedBranch: 'nowhere', selectedCommit: rows[2].id });
    t.onDropBranch('feat/a', 'main');
    expect(c.getState().dialog).toEqual({ kind: 'drop', dragged: 'feat/a', onto: 'main' });
  });

  it('gives the menus the head, or "HEAD" while detached, and the first remote\'s word', async () => {
    const { c } = await controller();
    const on = buildContextHandlers(c, buildActions(c));
    expect(menuContextOf(c, on).head).toBeNull();
    c.set({ repo: { path: '/r/', name: 'r', head: null, detached: true } });
    expect(menuContextOf(c, on).head).toBe('HEAD');
    c.set({
      repo: { path: '/r/', name: 'r', head: 'main', detached: false },
      remoteList: [{ name: 'origin', url: 'u', kind: 'gitlab', changeRequest: 'merge request', webUrl: null }],
    });
    expect(menuContextOf(c, on)).toMatchObject({ head: 'main', changeRequest: 'merge request' });
    on.deleteBranch('gone');
    expect(c.getState().dialog).toEqual({ kind: 'delete-branch', branch: 'gone', safe: false });
  });
});
