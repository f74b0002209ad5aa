import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { BranchDto, RemoteBranchDto, SubmoduleDto, TrackedDto } from '../../api';
import { RepositoryTree, stackRows, stackShape, type RepositoryTreeProps } from './RepositoryTree';
import { filterTree } from './filter';
import { visibleRange } from './windowed';

const br = (name: string, parent: string | null = null, over: Partial<BranchDto> = {}): BranchDto => ({
  name,
  tip: `${name.replace(/[^a-z]/g, '').padEnd(8, '0').slice(0, 8)}ffffffffffffffffffffffffffffffff`,
  parent,
  commitsAhead: 1,
  rebaseFrom: null,
  state: 'current',
  isTrunk: false,
  landedIn: null,
  ...over,
});
const trunk = br('main', null, { isTrunk: true, commitsAhead: 0 });

const remote = (remoteName: string, name: string, over: Partial<RemoteBranchDto> = {}): RemoteBranchDto => ({
  remote: remoteName,
  name,
  full: `${remoteName}/${name}`,
  tip: 'abc',
  hasLocal: false,
  isHead: false,
  landed: 'no',
  ...over,
});

function props(over: Partial<RepositoryTreeProps> = {}): RepositoryTreeProps {
  return {
    grouping: 'stack',
    onGrouping: vi.fn(),
    repoPath: '/r/',
    stacks: { trunk: 'main', branches: [trunk, br('a'), br('fix/b', 'a'), br('c', 'fix/b')] },
    tracking: new Map<string, TrackedDto>(),
    remotes: [],
    remoteBranches: [],
    tags: [],
    stashes: [],
    worktrees: [],
    submodules: [],
    selected: null,
    head: 'main',
    onSelect: vi.fn(),
    onCheckout: vi.fn(),
    onTrack: vi.fn(),
    onOpenWorktree: vi.fn(),
    onPopStash: vi.fn(),
    onUpdateSubmodule: vi.fn(),
    onSelectCommit: vi.fn(),
    onMenu: vi.fn(),
    onDropBranch: vi.fn(),
    ...over,
  };
}

const rowOf = (name: string) =>
  (Array.from(document.querySelectorAll('button.branch')).find((b) => b.getAttribute('title') === name) as HTMLElement).closest('.branch-row') as HTMLElement;
const shownBranches = () => Array.from(document.querySelectorAll('button.branch:not(.remote-branch) .name')).map((e) => e.textContent);
const filterBox = () => screen.getByRole('textbox', { name: 'Filter the repository tree' });

describe('filtering', () => {
  it('keeps a match with its ancestors and the branches stacked on it', () => {
    const data = { branches: props().stacks.branches, remoteBranches: [], tags: [], stashes: [], worktrees: [], submodules: [] };
    expect(filterTree(data, '  FIX ').branches.map((b) => b.name)).toEqual(['a', 'fix/b', 'c']);
    expect(filterTree(data, 'MAIN0000F').branches.map((b) => b.name)).toEqual(['main']);
    expect(filterTree(data, 'c00000').branches.map((b) => b.name)).toEqual(['a', 'fix/b', 'c']);
    expect(filterTree(data, '   ')).toBe(data);
  });

  it('survives a parent cycle', () => {
    const loop = [br('x', 'y'), br('y', 'x')];
    const data = { branches: loop, remoteBranches: [], tags: [], stashes: [], worktrees: [], submodules: [] };
    expect(filterTree(data, 'x').branches.map((b) => b.name)).toEqual(['x', 'y']);
    expect(stackShape(loop).hidden.get('x')).toBe(1);
  });

  it('opens every section while it narrows, and shows the trunk label without a trunk row', () => {
    render(<RepositoryTree {...props({ tags: [{ name: 'v1', target: 'abc', message: null, annotated: false }] })} />);
    expect(screen.queryByText('v1')).toBeNull();
    fireEvent.change(filterBox(), { target: { value: 'fix' } });
    expect(shownBranches()).toEqual(['a', 'fix/b', 'c']);
    expect(screen.getByText('Trunk', { selector: '.group-label.plain' })).toBeTruthy();
    for (const s of document.querySelectorAll('.tree-section')) expect(s.classList.contains('open')).toBe(true);
    expect(screen.getByText('No tags.')).toBeTruthy();
  });

  it('says nothing matched, still lists configured remotes, and Escape clears only a filled field', () => {
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(<RepositoryTree {...props({ remotes: [{ name: 'origin', url: 'u', kind: 'plain', changeRequest: 'pull request', webUrl: null }] })} />);
    fireEvent.change(filterBox(), { target: { value: 'zzz' } });
    expect(screen.getByText('Nothing here is called that.')).toBeTruthy();
    expect(screen.getByText('Nothing fetched yet.')).toBeTruthy();
    expect(screen.getByText('origin')).toBeTruthy();
    fireEvent.keyDown(filterBox(), { key: 'Escape' });
    expect((filterBox() as HTMLInputElement).value).toBe('');
    expect(outer).not.toHaveBeenCalled();
    fireEvent.keyDown(filterBox(), { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', outer);
  });
});

describe('stack grouping', () => {
  it('indents stacked branches and folds them into a count of everything above', () => {
    render(<RepositoryTree {...props()} />);
    expect(shownBranches()).toEqual(['main', 'a', 'fix/b', 'c']);
    expect(rowOf('fix/b').style.paddingLeft).toBe('calc(2.4rem)');
    const twisty = screen.getByRole('button', { name: 'Collapse the 2 branches stacked on a' });
    expect(twisty.getAttribute('title')).toBe('Collapse a');
    fireEvent.click(twisty);
    expect(shownBranches()).toEqual(['main', 'a']);
    const stacked = within(rowOf('a')).getByTitle('2 stacked on this');
    expect(stacked.textContent).toBe('+2');
    expect(screen.getByRole('button', { name: 'Expand the 2 branches stacked on a' }).getAttribute('title')).toBe('2 stacked on a');
  });

  it('marks the head, gives no count to the trunk, and lists finished roots only when there are some', () => {
    const { rerender } = render(<RepositoryTree {...props()} />);
    expect(within(rowOf('main')).queryByRole('button', { name: 'Check out main' })).toBeNull();
    expect(rowOf('main').querySelector('.count')).toBeNull();
    expect(rowOf('a').querySelector('.count')?.textContent).toBe('1');
    expect(screen.queryByText('Finished')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Check out a' }));
    const p = props({
      stacks: { trunk: 'main', branches: [trunk, br('old', null, { state: 'squashed' }), br('done', null, { state: 'landed' }), br('stale', null, { state: 'needs-restack' })] },
    });
    rerender(<RepositoryTree {...p} />);
    const finished = screen.getByRole('button', { name: /Finished/ });
    expect(finished.getAttribute('aria-expanded')).toBe('false');
    expect(screen.getByText('1 squashed').getAttribute('title')).toBe('Found by matching the change, not the history');
    fireEvent.click(finished);
    expect(rowOf('old').querySelector('.flag.squashed')?.textContent).toBe('squashed');
    expect(rowOf('stale').querySelector('.flag')?.textContent).toBe('needs restack');
  });

  it('keeps open groups per repository across a re-render with fresh data', () => {
    const { rerender } = render(<RepositoryTree {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: /In flight/ }));
    expect(shownBranches()).toEqual(['main']);
    rerender(<RepositoryTree {...props({ stacks: { trunk: 'main', branches: [trunk, br('a'), br('z')] } })} />);
    expect(shownBranches()).toEqual(['main']);
    rerender(<RepositoryTree {...props({ repoPath: '/other/' })} />);
    expect(shownBranches()).toEqual(['main', 'a', 'fix/b', 'c']);
  });
});

describe('category grouping', () => {
  it('groups live branches by kind and always shows Finished', () => {
    const onGrouping = vi.fn();
    render(
      <RepositoryTree
        {...props({ grouping: 'category', onGrouping, stacks: { trunk: 'main', branches: [trunk, br('fix/a'), br('feat/b', 'fix/a'), br('x')] } })}
      />,
    );
    const labels = Array.from(document.querySelectorAll('button.group-label .label')).map((e) => e.textContent);
    expect(labels).toEqual(['Trunk', 'Feature', 'Fix', 'Other', 'Finished']);
    expect(shownBranches()).toEqual(['main', 'b', 'a', 'x']);
    expect(screen.getByRole('button', { name: 'Category' }).className).toBe('on');
    fireEvent.click(screen.getByRole('button', { name: /Finished/ }));
    expect(screen.getByText('Nothing finished yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stack' }));
    expect(onGrouping).toHaveBeenCalledWith('stack');
  });
});

describe('remote branches and other rows', () => {
  it.each([
    ['remote only', {}, true, null],
    ['with a local branch', { hasLocal: true }, false, null],
    ['squash-merged', { landed: 'squashed' }, false, 'squashed'],
    ['merged', { landed: 'merged' }, false, 'merged'],
  ])('a %s branch', (_what, over, checkout, tag) => {
    const onTrack = vi.fn();
    render(
      <RepositoryTree
        {...props({
          onTrack,
          remotes: [{ name: 'origin', url: 'u', kind: 'plain', changeRequest: 'pull request', webUrl: null }],
          remoteBranches: [remote('origin', 'HEAD', { isHead: true }), remote('origin', 'w', over)],
        })}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Remotes/ }));
    expect(screen.getByRole('button', { name: /Remotes/ }).textContent).toContain('1');
    expect(screen.queryByText('HEAD')).toBeNull();
    const button = screen.queryByRole('button', { name: 'Check out origin/w' });
    expect(!!button).toBe(checkout);
    if (button) {
      fireEvent.click(button);
      expect(onTrack).toHaveBeenCalledWith('origin', 'w');
    }
    expect(document.querySelector('.tag.landed')?.textContent ?? null).toBe(tag);
  });

  it('puts branches of a remote no longer configured under Orphaned', () => {
    render(<RepositoryTree {...props({ remoteBranches: [remote('gone', 'w')] })} />);
    fireEvent.click(screen.getByRole('button', { name: /Remotes/ }));
    expect(screen.getByText('No remotes. This repository is local only.')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Orphaned/ }).getAttribute('title')).toBe('These refs were fetched by a remote that is no longer configured');
  });

  const sub = (over: Partial<SubmoduleDto>): SubmoduleDto => ({
    name: 'lib',
    path: 'vendor/lib',
    url: 'https://x/lib.git',
    recorded: 'r1',
    checkedOut: 'r1',
    initialised: true,
    modified: false,
    ...over,
  });
  it.each([
    ['at its commit', {}, null, null],
    ['not initialised', { initialised: false, checkedOut: null }, 'not initialised', 'Clone vendor/lib and check out the commit this repository records'],
    ['out of step', { checkedOut: 'r2' }, 'out of step', 'Check vendor/lib out at the commit this repository records'],
    ['modified', { modified: true }, 'modified', null],
  ])('a submodule %s', (_what, over, flag, updateTitle) => {
    const onUpdateSubmodule = vi.fn();
    render(<RepositoryTree {...props({ submodules: [sub(over)], onUpdateSubmodule })} />);
    fireEvent.click(screen.getByRole('button', { name: /Submodules/ }));
    expect(document.querySelector('.flag')?.textContent ?? null).toBe(flag);
    const update = screen.queryByRole('button', { name: 'Update vendor/lib' });
    expect(update?.getAttribute('title') ?? null).toBe(updateTitle);
    if (update) {
      fireEvent.click(update);
      expect(onUpdateSubmodule).toHaveBeenCalledWith('lib');
    }
  });

  it('leaves out the submodule section without submodules, and reports clicks and right clicks of tags, stashes and worktrees', () => {
    const p = props({
      tags: [{ name: 'v1', target: 't1', message: null, annotated: false }],
      stashes: [{ index: 0, message: 'WIP on main', id: 's1' }],
      worktrees: [{ name: 'wt', path: '/w/wt', branch: null, isMain: false, isCurrent: false, missing: true }],
    });
    render(<RepositoryTree {...p} />);
    expect(screen.queryByRole('button', { name: /Submodules/ })).toBeNull();
    for (const s of ['Tags', 'Stashes', 'Worktrees']) fireEvent.click(screen.getByRole('button', { name: new RegExp(s) }));
    const tag = screen.getByTitle('v1 — lightweight');
    expect(tag.textContent).toContain('light');
    fireEvent.click(tag);
    expect(p.onSelectCommit).toHaveBeenCalledWith('t1');
    fireEvent.click(screen.getByTitle('Restore: WIP on main'));
    expect(p.onPopStash).toHaveBeenCalledWith(0);
    fireEvent.click(screen.getByTitle('/w/wt'));
    expect(p.onOpenWorktree).toHaveBeenCalledWith('/w/wt');
    fireEvent.contextMenu(screen.getByTitle('Restore: WIP on main'));
    fireEvent.contextMenu(screen.getByTitle('/w/wt'));
    fireEvent.contextMenu(rowOf('a'));
    expect((p.onMenu as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[1].kind)).toEqual(['stash', 'worktree', 'branch']);
  });
});

describe('dragging a branch onto another', () => {
  function drag(from: HTMLElement, to: HTMLElement) {
    const dataTransfer = { setData: vi.fn(), effectAllowed: '', dropEffect: '' };
    fireEvent.dragStart(from, { dataTransfer });
    fireEvent.dragOver(to, { dataTransfer });
    return dataTransfer;
  }

  it('drops feat/a on main, and nothing happens on itself', () => {
    const p = props({ stacks: { trunk: 'main', branches: [trunk, br('feat/a')] } });
    render(<RepositoryTree {...p} />);
    const dt = drag(rowOf('feat/a'), rowOf('main'));
    expect(dt.setData).toHaveBeenCalledWith('text/plain', 'feat/a');
    expect(dt.effectAllowed).toBe('move');
    expect(rowOf('main').className).toContain('drop-target');
    expect(rowOf('feat/a').className).toContain('dragging');
    fireEvent.dragLeave(rowOf('main'));
    expect(rowOf('main').className).not.toContain('drop-target');
    fireEvent.drop(rowOf('feat/a'), { dataTransfer: dt });
    expect(p.onDropBranch).not.toHaveBeenCalled();
    fireEvent.dragOver(rowOf('main'), { dataTransfer: dt });
    fireEvent.drop(rowOf('main'), { dataTransfer: dt });
    expect(p.onDropBranch).toHaveBeenCalledWith('feat/a', 'main');
    expect(rowOf('feat/a').className).not.toContain('dragging');
  });

  it('is off without a drop handler', () => {
    render(<RepositoryTree {...props({ onDropBranch: undefined })} />);
    expect(rowOf('a').getAttribute('draggable')).toBeNull();
  });
});

describe('large groups', () => {
  // 2,000 branches in flight, in stacks of five (each on the one before), and 500 tags.
  const many = () => {
    const branches: BranchDto[] = [trunk];
    for (let i = 0; i < 2000; i++) {
      const name = `feat/b${String(i).padStart(4, '0')}`;
      const parent = i % 5 === 0 ? null : `feat/b${String(i - 1).padStart(4, '0')}`;
      branches.push(br(name, parent));
    }
    const tags = Array.from({ length: 500 }, (_, i) => ({ name: `v${i}`, target: 'abc', annotated: true, message: null }));
    return props({ stacks: { trunk: 'main', branches }, tags });
  };
  const rowCount = () => document.querySelectorAll('.branch-row').length;
  const drawn = (name: string) => Array.from(document.querySelectorAll('button.branch')).some((b) => b.getAttribute('title') === name);
  const scroller = () => document.querySelector('.tree-scroll') as HTMLElement;

  // Lays the page out as a browser would with 30 px rows: each windowed list's
  // top follows the scroller's scrollTop; the view is 600 px high.
  function fakeLayout() {
    const rect = (top: number) => ({ top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => null }) as DOMRect;
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('windowed')) {
        const before = Array.from(document.querySelectorAll('.tree-rows.windowed')).indexOf(this);
        return rect(100 + before * 60000 - scroller().scrollTop);
      }
      return rect(0);
    });
    Object.defineProperty(scroller(), 'clientHeight', { configurable: true, value: 600 });
    return spy;
  }
  const scrollTo = (top: number) => {
    scroller().scrollTop = top;
    fireEvent.scroll(scroller());
  };

  it.each([
    // count, list top below the view's top, view, row -> rows drawn
    ['the list at the top of the view', 2000, 0, 900, 30, [0, 48]],
    ['scrolled to row 1000', 2000, -30000, 900, 30, [984, 1048]],
    ['the list below the view', 2000, 2000, 900, 30, [0, 0]],
    ['the list above the view', 2000, -100000, 900, 30, [2000, 2000]],
    ['the end of the list in view', 2000, -59500, 900, 30, [1968, 2000]],
    ['a short list', 5, 0, 900, 30, [0, 5]],
    ['no rows', 0, 0, 900, 30, [0, 0]],
  ])('draws the rows near the view: %s', (_, count, offset, view, row, want) => {
    expect(visibleRange(count as number, offset as number, view as number, row as number)).toEqual(want);
  });

  it('lists the stacks in flight in order, skipping what is folded and any parent loop', () => {
    const branches = [br('a'), br('b', 'a'), br('c', 'b'), br('d', 'a'), br('e'), br('x', 'y'), br('y', 'x')];
    const shape = stackShape(branches);
    const roots = branches.filter((b) => b.parent === null);
    const rows = (closed: string[]) =>
      stackRows(roots, shape, (k) => !closed.includes(k)).map((r) => `${'  '.repeat(r.depth)}${r.branch.name}${r.kids ? (r.open ? '-' : '+') : ''}`);
    expect(rows([])).toEqual(['a-', '  b-', '    c', '  d', 'e']);
    expect(rows(['branch:b'])).toEqual(['a-', '  b+', '  d', 'e']);
    expect(rows(['branch:a'])).toEqual(['a+', 'e']);
  });

  it('draws about a screenful of 2,000 branches in flight and of 500 tags', () => {
    render(<RepositoryTree {...many()} />);
    expect(screen.getByRole('button', { name: /In flight/ }).textContent).toContain('400');
    expect(rowCount()).toBeGreaterThan(20);
    expect(rowCount()).toBeLessThan(80);
    expect(shownBranches().slice(0, 4)).toEqual(['main', 'feat/b0000', 'feat/b0001', 'feat/b0002']);
    expect((document.querySelector('.tree-rows.windowed') as HTMLElement).style.height).toBe(`${2000 * 30}px`);
    fireEvent.click(screen.getByRole('button', { name: /^Tags/ }));
    expect(document.querySelectorAll('.tag-row').length).toBeLessThan(80);
    // a filter narrows to a few rows, all drawn, wherever they were
    fireEvent.change(filterBox(), { target: { value: 'b1998' } });
    expect(shownBranches()).toEqual(['feat/b1995', 'feat/b1996', 'feat/b1997', 'feat/b1998', 'feat/b1999']);
    expect(document.querySelector('.tree-rows.windowed')).toBeNull();
  });

  it('follows the scroll, and closing stacks shortens the list', () => {
    const { unmount } = render(<RepositoryTree {...many()} />);
    const spy = fakeLayout();
    try {
      scrollTo(100 + 1000 * 30);
      expect(drawn('feat/b1000')).toBe(true);
      expect(drawn('feat/b0000')).toBe(false);
      expect(rowOf('feat/b1000').parentElement?.style.top).toBe(`${1000 * 30}px`);
      expect(rowCount()).toBeLessThan(80);
      scrollTo(0);
      expect(drawn('feat/b1000')).toBe(false);
      // folding the first stack moves everything below it up by four rows
      fireEvent.click(screen.getByRole('button', { name: 'Collapse the 4 branches stacked on feat/b0000' }));
      expect(shownBranches().slice(0, 3)).toEqual(['main', 'feat/b0000', 'feat/b0005']);
      expect((document.querySelector('.tree-rows.windowed') as HTMLElement).style.height).toBe(`${1996 * 30}px`);
    } finally {
      spy.mockRestore();
      unmount();
    }
  });

  it('keeps the row last focused with its neighbours, and the dragged row, while they are scrolled away', () => {
    const p = many();
    const { unmount } = render(<RepositoryTree {...p} />);
    const spy = fakeLayout();
    const tops = () =>
      Array.from(document.querySelectorAll('.tree-rows.windowed > .tree-slot')).map((e) => Number.parseInt((e as HTMLElement).style.top, 10) / 30);
    try {
      const focused = within(rowOf('feat/b0003')).getByTitle('feat/b0003');
      act(() => focused.focus());
      const dataTransfer = { setData: vi.fn(), effectAllowed: '', dropEffect: '' };
      fireEvent.dragStart(rowOf('feat/b0010'), { dataTransfer });
      scrollTo(100 + 1500 * 30);
      expect(drawn('feat/b0001')).toBe(false);
      expect(document.activeElement).toBe(focused);
      // in list order, at their own places: the neighbours, the focused row, the dragged row, then the view
      expect(tops().slice(0, 5)).toEqual([2, 3, 4, 10, 1488]);
      expect(Math.max(...tops())).toBeLessThan(1540);
      expect(rowOf('feat/b0010').className).toContain('dragging');
      // the menu key still reaches the focused row's menu
      fireEvent.keyDown(focused, { key: 'ContextMenu' });
      const menus = (p.onMenu as ReturnType<typeof vi.fn>).mock.calls;
      expect(menus[menus.length - 1][1]).toEqual({ kind: 'branch', name: 'feat/b0003' });
      // dropped far below: both rows are let go
      fireEvent.dragOver(rowOf('feat/b1500'), { dataTransfer });
      fireEvent.drop(rowOf('feat/b1500'), { dataTransfer });
      expect(p.onDropBranch).toHaveBeenCalledWith('feat/b0010', 'feat/b1500');
      fireEvent.dragEnd(rowOf('feat/b0010'));
      expect(tops().slice(0, 4)).toEqual([2, 3, 4, 1488]);
      // the focus leaving for a menu keeps the row for its return; focus on another row lets it go
      act(() => focused.blur());
      expect(tops().slice(0, 4)).toEqual([2, 3, 4, 1488]);
      act(() => within(rowOf('feat/b1500')).getByTitle('feat/b1500').focus());
      expect(tops()[0]).toBe(1488);
    } finally {
      spy.mockRestore();
      unmount();
    }
  });
});
