// The tree's own memory: which groups are open (per repository, while the tree
// is shown) and the branch being dragged.
import { createContext, useCallback, useContext, useState, useSyncExternalStore } from 'react';

/** The state a group shows before anybody opened or closed it. */
export function groupDefault(key: string): boolean {
  return key !== 'group:landed';
}

export interface OpenState {
  isOpen(key: string): boolean;
  toggle(key: string): void;
}

/** For each repository path, the groups opened or closed by hand. */
export function useTreeOpenState(repoPath: string): OpenState {
  const [memory, setMemory] = useState<ReadonlyMap<string, ReadonlyMap<string, boolean>>>(() => new Map());
  const mine = memory.get(repoPath);
  const isOpen = useCallback((key: string) => mine?.get(key) ?? groupDefault(key), [mine]);
  const toggle = useCallback(
    (key: string) =>
      setMemory((m) => {
        const before = m.get(repoPath);
        const next = new Map(before);
        next.set(key, !(before?.get(key) ?? groupDefault(key)));
        return new Map(m).set(repoPath, next);
      }),
    [repoPath],
  );
  return { isOpen, toggle };
}

export const OpenStateContext = createContext<OpenState>({ isOpen: groupDefault, toggle: () => {} });
export const useOpenState = () => useContext(OpenStateContext);

/** The drag of a branch row onto another, shared by every branch row. */
export class TreeDrag {
  dragged: string | null = null;
  over: string | null = null;
  private listeners = new Set<() => void>();

  constructor(readonly enabled: boolean) {}

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  set(dragged: string | null, over: string | null): void {
    if (dragged === this.dragged && over === this.over) return;
    this.dragged = dragged;
    this.over = over;
    this.listeners.forEach((l) => l());
  }
}

export const TreeDragContext = createContext<TreeDrag>(new TreeDrag(false));

/** Whether this row is the one dragged, and whether another is dragged over it. */
export function useDragLook(name: string): { dragging: boolean; target: boolean } {
  const d = useContext(TreeDragContext);
  const dragging = useSyncExternalStore(d.subscribe, () => d.dragged === name);
  const target = useSyncExternalStore(d.subscribe, () => d.over === name && d.dragged !== null && d.dragged !== name);
  return { dragging, target };
}
