import { describe, expect, it } from 'vitest';
import { branchCategory, categoryLabel, groupByCategory } from './categories';

describe('branch categories', () => {
  it.each([
    ['Feature/Login', false, 'feature', 'Login'],
    ['MAIN', false, 'trunk', 'MAIN'],
    ['Development', false, 'trunk', 'Development'],
    ['topic/x', true, 'trunk', 'topic/x'],
    ['release', false, 'other', 'release'],
    ['release/1.2', false, 'release', '1.2'],
    ['feat/', false, 'feature', 'feat/'],
    ['hotfix/a/b', false, 'fix', 'a/b'],
    ['dependabot/npm/x', false, 'chore', 'npm/x'],
    ['/odd', false, 'other', '/odd'],
    ['Perf/fast', false, 'refactor', 'fast'],
    ['doc/readme', false, 'docs', 'readme'],
    ['spec/x', false, 'test', 'x'],
    ['try/idea', false, 'wip', 'idea'],
    ['someone/thing', false, 'other', 'someone/thing'],
  ])('%s (trunk flag %s) falls in %s, shown as %s', (name, trunk, id, label) => {
    const c = branchCategory(name, trunk);
    expect(c.id).toBe(id);
    expect(categoryLabel(name, c)).toBe(label);
  });

  it('groups items by kind in the table order, keeping their order within a group', () => {
    const names = ['fix/a', 'feat/b', 'main', 'x', 'fix/c'];
    const groups = groupByCategory(names, (n) => n);
    expect(groups.map((g) => [g.category.label, g.items])).toEqual([
      ['Trunk', ['main']],
      ['Feature', ['feat/b']],
      ['Fix', ['fix/a', 'fix/c']],
      ['Other', ['x']],
    ]);
  });

  it('takes the trunk flag from the items', () => {
    const items = [
      { name: 'base', trunk: true },
      { name: 'wip/x', trunk: false },
    ];
    const groups = groupByCategory(items, (i) => i.name, (i) => i.trunk);
    expect(groups.map((g) => g.category.id)).toEqual(['trunk', 'wip']);
    expect(groups[1].category.label).toBe('Work in progress');
  });
});
