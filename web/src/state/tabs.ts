// The tab list's rules, as pure functions over the list and the active index.

export interface Tab {
  path: string;
  name: string;
  branch: string | null;
  detached: boolean;
}

export interface TabList {
  tabs: Tab[];
  activeTab: number;
}

/** Removes a tab; the active one stays active, or its neighbour takes over. */
export function closeTabAt({ tabs, activeTab }: TabList, index: number): TabList {
  if (index < 0 || index >= tabs.length) return { tabs, activeTab };
  const next = tabs.filter((_, i) => i !== index);
  let active = activeTab;
  if (index === activeTab) active = Math.min(index, next.length - 1);
  else if (index < activeTab) active = activeTab - 1;
  return { tabs: next, activeTab: Math.max(0, active) };
}

/** Moves a tab; the tab that was active stays active, found by its path. */
export function reorderTabs({ tabs, activeTab }: TabList, from: number, to: number): TabList {
  if (from === to || from < 0 || from >= tabs.length) return { tabs, activeTab };
  const activePath = tabs[activeTab]?.path;
  const next = [...tabs];
  const [moved] = next.splice(from, 1);
  const target = Math.max(0, Math.min(to, next.length));
  next.splice(target, 0, moved);
  const active = next.findIndex((t) => t.path === activePath);
  return { tabs: next, activeTab: active < 0 ? 0 : active };
}

/** With Shift or PageUp the previous tab, else the next; wrapping around. */
export function cycleTab(count: number, active: number, backwards: boolean): number {
  if (count <= 0) return 0;
  return backwards ? (active - 1 + count) % count : (active + 1) % count;
}
