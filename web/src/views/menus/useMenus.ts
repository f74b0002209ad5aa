// The App's side of the context menus: a target becomes items built from the
// state of the moment and opens at the pointer.
import { useCallback, useMemo } from 'react';
import { buildContextHandlers, type Actions } from '../../state/actions';
import { trackingByBranch, type AppController } from '../../state/app';
import { useContextMenu, type MenuEvent } from './ContextMenuHost';
import { contextMenuItems, type ContextHandlers, type MenuContext } from './items';
import type { MenuTarget } from './targets';

export function menuContextOf(c: AppController, on: ContextHandlers): MenuContext {
  const s = c.getState();
  return {
    stacks: s.stackModel,
    head: s.repo ? s.repo.head ?? (s.repo.detached ? 'HEAD' : null) : null,
    tracking: trackingByBranch(s.trackingList),
    changeRequest: s.remoteList[0]?.changeRequest ?? '',
    on,
  };
}

/** Opens the menu of a target; nothing opens while no repository is open. */
export function useMenuOpener(c: AppController, actions: Actions, handlers?: ContextHandlers): (e: MenuEvent, target: MenuTarget) => void {
  const open = useContextMenu();
  const on = useMemo(() => handlers ?? buildContextHandlers(c, actions), [c, actions, handlers]);
  return useCallback(
    (e: MenuEvent, target: MenuTarget) => {
      if (!c.getState().repo) return;
      open(e, contextMenuItems(target, menuContextOf(c, on)));
    },
    [c, on, open],
  );
}
