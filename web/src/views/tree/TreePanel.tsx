// The tree's column of the repository window: the tree itself, or its
// placeholder while the stacks are being read or could not be.
import { useMemo } from 'react';
import type { Actions } from '../../state/actions';
import { trackingByBranch, type AppController, type AppState } from '../../state/app';
import { EmptyState } from '../../ui/primitives';
import type { OnMenu } from '../menus/targets';
import { RepositoryTree } from './RepositoryTree';
import { treeCallbacks } from './wiring';

interface Props {
  state: AppState;
  controller: AppController;
  actions: Actions;
  onMenu: OnMenu;
}

export function TreePanel({ state: s, controller: c, actions, onMenu }: Props) {
  const tracking = useMemo(() => trackingByBranch(s.trackingList), [s.trackingList]);
  const callbacks = useMemo(() => treeCallbacks(c, actions), [c, actions]);
  const repo = s.repo;
  return (
    <nav className="panel tree-panel" aria-label="Repository">
      {s.stackModel && repo ? (
        <RepositoryTree
          grouping={s.grouping}
          onGrouping={c.setGrouping}
          repoPath={repo.path}
          stacks={s.stackModel}
          tracking={tracking}
          remotes={s.remoteList}
          remoteBranches={s.remoteBranchList}
          tags={s.tagList}
          stashes={s.stashList}
          worktrees={s.worktreeList}
          submodules={s.submoduleList}
          selected={s.selectedBranch}
          head={repo.head}
          onMenu={onMenu}
          {...callbacks}
        />
      ) : (
        <>
          <div className="panel-head">
            <span>Stacks</span>
          </div>
          {!s.stacksRead && !s.loadError ? (
            <EmptyState title="Reading the stacks…" />
          ) : (
            <EmptyState title="No trunk branch found" body="Velmor looks for main, master, trunk or develop." />
          )}
        </>
      )}
    </nav>
  );
}
