import { describe, expect, it } from 'vitest';
import { closeTabAt, cycleTab, reorderTabs, type Tab } from './tabs';
import { holdScope, type Scope } from './pending';

const tabs = (...names: string[]): Tab[] => names.map((n) => ({ path: `/${n}`, name: n, branch: null, detached: false }));
const names = (l: { tabs: Tab[] }) => l.tabs.map((t) => t.name).join('');

describe('closing tabs', () => {
  it.each([
    ['ABC', 1, 0, 'BC', 0, 'closing A keeps B active'],
    ['ABC', 1, 1, 'AC', 1, 'closing the active B activates C'],
    ['ABC', 2, 2, 'AB', 1, 'closing the active last tab activates the new last'],
    ['ABC', 0, 2, 'AB', 0, 'closing C keeps A active'],
    ['A', 0, 0, '', 0, 'closing the only tab leaves none'],
    ['AB', 0, 5, 'AB', 0, 'an index outside the list changes nothing'],
  ])('%s active %i close %i → %s active %i (%s)', (list, active, index, after, activeAfter) => {
    const r = closeTabAt({ tabs: tabs(...list.split('')), activeTab: active }, index);
    expect(names(r)).toBe(after);
    expect(r.activeTab).toBe(activeAfter);
  });
});

describe('reordering tabs', () => {
  it.each([
    ['ABCD', 1, 1, 2, 'ACBD', 2, 'the active tab moves and stays active'],
    ['ABCD', 0, 3, 0, 'DABC', 1, 'the active tab is found again by its path'],
    ['ABCD', 0, 0, 9, 'BCDA', 3, 'the target is limited to the list'],
    ['ABCD', 2, 2, 2, 'ABCD', 2, 'the same place changes nothing'],
    ['ABCD', 0, 7, 1, 'ABCD', 0, 'a source outside the list changes nothing'],
  ])('%s active %i move %i→%i gives %s active %i (%s)', (list, active, from, to, after, activeAfter) => {
    const r = reorderTabs({ tabs: tabs(...list.split('')), activeTab: active }, from, to);
    expect(names(r)).toBe(after);
    expect(r.activeTab).toBe(activeAfter);
  });

  it.each([
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, false, 2],
  ])('cycling %i tabs from %i (backwards %s) reaches %i', (count, from, back, to) => {
    expect(cycleTab(count, from, back)).toBe(to);
  });
});

describe('held reload scope', () => {
  it.each<[Scope | null, Scope, Scope]>([
    [null, 'worktree', 'worktree'],
    [null, 'all', 'all'],
    ['worktree', 'all', 'all'],
    ['all', 'worktree', 'all'],
    ['worktree', 'worktree', 'worktree'],
  ])('held %s and %s gives %s', (held, incoming, result) => expect(holdScope(held, incoming)).toBe(result));
});
