import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { BranchDto, SubmoduleDto, TrackedDto } from '../../api';
import { ContextMenuHost, nextActive, placeMenu, useContextMenu } from './ContextMenuHost';
import { contextMenuItems, isSeparator, type ContextHandlers, type MenuContext, type MenuEntry, type MenuItem } from './items';
import type { MenuTarget } from './targets';

function handlers(): ContextHandlers & Record<string, ReturnType<typeof vi.fn>> {
  return new Proxy({} as Record<string, ReturnType<typeof vi.fn>>, {
    get: (t, k: string) => (t[k] ??= vi.fn()),
  }) as never;
}

const br = (name: string, over: Partial<BranchDto> = {}): BranchDto => ({
  name, tip: 't', parent: null, commitsAhead: 1, rebaseFrom: null, state: 'current', isTrunk: false, landedIn: null, ...over,
});

function ctx(over: Partial<MenuContext> = {}): MenuContext {
  return {
    stacks: { trunk: 'main', branches: [br('main', { isTrunk: true }), br('a'), br('b', { parent: 'a', state: 'needs-restack', rebaseFrom: 'r0' })] },
    head: 'a',
    tracking: new Map<string, TrackedDto>(),
    changeRequest: 'pull request',
    on: handlers(),
    ...over,
  };
}

/** The menu as lines: "—" for a separator, else the label with [hint], ! for danger, (off) for disabled. */
const lines = (entries: MenuEntry[]) =>
  entries.map((e) => (isSeparator(e) ? '—' : `${e.label}${e.hint ? ` [${e.hint}]` : ''}${e.danger ? ' !' : ''}${e.disabled ? ' (off)' : ''}`));
const find = (entries: MenuEntry[], label: string) => entries.find((e) => !isSeparator(e) && e.label === label) as MenuItem;

describe('menu items', () => {
  it('offers the commit menu and sends the full id', () => {
    const c = ctx();
    const items = contextMenuItems({ kind: 'commit', id: 'abcdef1234', short: 'abcdef1', summary: '' }, c);
    expect(lines(items)).toEqual([
      'Check out this commit', 'Branch from here…', 'Tag this commit…', '—',
      'Cherry-pick onto this branch', 'Revert this commit', '—',
      'Compare with this commit', '—', 'Save as a patch…', '—',
      'Copy hash [abcdef1]', 'Copy message (off)', '—', 'Reset this branch to here… !',
    ]);
    find(items, 'Copy hash').onSelect();
    expect(c.on.copy).toHaveBeenCalledWith('abcdef1234', 'Hash copied');
    find(items, 'Reset this branch to here…').onSelect();
    expect(c.on.resetToAt).toHaveBeenCalledWith('abcdef1234');
  });

  it.each([
    ['the current branch, not behind', 'a', 'a', { ahead: 2, behind: 0 }, [
      'Merge into main [switches to main first]', '—',
      'Push [↑2]', 'Force push, with lease !', 'Pull (off)', '—',
      'Open a change request [pull request]', '—', 'Rename…', 'Copy branch name',
    ]],
    ['the current branch, behind', 'a', 'a', { ahead: 0, behind: 3 }, [
      'Merge into main [switches to main first]', '—',
      'Push', 'Force push, with lease !', 'Pull [↓3]', '—',
      'Open a change request [pull request]', '—', 'Rename…', 'Copy branch name',
    ]],
    ['a stale branch while the trunk is out', 'b', 'main', null, [
      'Check out b', 'Merge into main', 'Restack onto a', '—',
      'Open a change request [pull request]', '—', 'Rename…', 'Copy branch name', '—', 'Delete b !',
    ]],
    ['the trunk while detached', 'main', 'HEAD', null, [
      'Check out main', 'Merge into HEAD', '—',
      'Open a change request [pull request]', '—', 'Rename…', 'Copy branch name', '—', 'Delete main !',
    ]],
  ])('offers the branch menu of %s', (_what, name, head, t, expected) => {
    const tracking = new Map<string, TrackedDto>(t ? [[name, { branch: name, upstream: `origin/${name}`, gone: false, ...t }]] : []);
    expect(lines(contextMenuItems({ kind: 'branch', name }, ctx({ head, tracking })))).toEqual(expected);
  });

  it('sends a forced push with lease, and a restack with its parent and start', () => {
    const c = ctx();
    find(contextMenuItems({ kind: 'branch', name: 'a' }, c), 'Force push, with lease').onSelect();
    expect(c.on.pushBranch).toHaveBeenCalledWith('a', 'lease');
    find(contextMenuItems({ kind: 'branch', name: 'b' }, c), 'Restack onto a').onSelect();
    expect(c.on.restack).toHaveBeenCalledWith('b', 'a', 'r0');
  });

  const sub = (over: Partial<SubmoduleDto>): SubmoduleDto => ({
    name: 'lib', path: 'vendor/lib', url: null, recorded: 'r', checkedOut: 'r', initialised: true, modified: false, ...over,
  });
  it.each<[string, MenuTarget, string[]]>([
    ['a remote branch with a local one', { kind: 'remote-branch', branch: { remote: 'origin', name: 'x', full: 'origin/x', tip: 't', hasLocal: true, isHead: false, landed: 'no' } },
      ['Check out x', '—', 'Copy name [origin/x]']],
    ['a remote-only branch', { kind: 'remote-branch', branch: { remote: 'origin', name: 'x', full: 'origin/x', tip: 't', hasLocal: false, isHead: false, landed: 'no' } },
      ['Check out as a local branch', '—', 'Copy name [origin/x]']],
    ['a tag', { kind: 'tag', tag: { name: 'v1', target: 't', message: null, annotated: true } },
      ['Go to the commit', 'Branch from here…', '—', 'Copy tag name', '—', 'Delete v1 !']],
    ['a stash', { kind: 'stash', index: 2, message: 'm' },
      ['Apply, keeping the stash', 'Restore and drop it', '—', 'Discard this stash !']],
    ['a worktree', { kind: 'worktree', tree: { name: 'w', path: '/w', branch: null, isMain: false, isCurrent: false, missing: false } },
      ['Open in a tab', 'Copy path', '—', 'Remove w !']],
    ['a missing worktree', { kind: 'worktree', tree: { name: 'w', path: '/w', branch: null, isMain: false, isCurrent: false, missing: true } },
      ['Open in a tab (off)', 'Copy path', '—', 'Remove this record !']],
    ['a submodule at its commit', { kind: 'submodule', submodule: sub({}) },
      ['Check out the recorded commit (off)', 'Open as a repository', '—', 'Copy path']],
    ['a submodule out of step', { kind: 'submodule', submodule: sub({ checkedOut: 'q' }) },
      ['Check out the recorded commit', 'Open as a repository', '—', 'Copy path']],
    ['a submodule not initialised', { kind: 'submodule', submodule: sub({ initialised: false, checkedOut: null }) },
      ['Clone and check out', 'Open as a repository (off)', '—', 'Copy path']],
    ['a file of a commit', { kind: 'file', path: 'docs/guide.md', where: 'commit' },
      ['Blame this file', 'Commits that changed it', '—', 'Copy path']],
    ['an unstaged file', { kind: 'file', path: 'docs/guide.md', where: 'unstaged' },
      ['Stage this file', 'Copy path', '—', 'Ignore this file', 'Ignore every *.md', 'Ignore…', '—', 'Discard changes to this file !']],
    ['a staged file without an extension', { kind: 'file', path: 'Makefile', where: 'staged' },
      ['Unstage this file', 'Copy path', '—', 'Ignore this file', 'Ignore…', '—', 'Discard changes to this file !']],
    ['a file under a dotted folder', { kind: 'file', path: 'lib.d/Makefile', where: 'unstaged' },
      ['Stage this file', 'Copy path', '—', 'Ignore this file', 'Ignore…', '—', 'Discard changes to this file !']],
  ])('offers the menu of %s', (_what, target, expected) => {
    const items = contextMenuItems(target, ctx());
    expect(lines(items)).toEqual(expected);
    const labels = items.filter((e) => !isSeparator(e)).map((e) => (e as MenuItem).label);
    expect(new Set(labels).size).toBe(labels.length);
  });

  it('ignores a file by its own path and by its extension', () => {
    const c = ctx();
    const items = contextMenuItems({ kind: 'file', path: 'docs/guide.md', where: 'unstaged' }, c);
    find(items, 'Ignore this file').onSelect();
    find(items, 'Ignore every *.md').onSelect();
    expect((c.on.ignore as ReturnType<typeof vi.fn>).mock.calls).toEqual([['docs/guide.md', '/docs/guide.md'], ['docs/guide.md', '*.md']]);
  });
});

describe('menu keys and placement', () => {
  it('wraps among enabled items', () => {
    const f = vi.fn();
    const items: MenuEntry[] = [{ label: 'a', onSelect: f }, 'separator', { label: 'b', onSelect: f, disabled: true }, { label: 'c', onSelect: f }, { label: 'd', onSelect: f }, { label: 'e', onSelect: f }];
    expect(nextActive(items, -1, -1)).toBe(5);
    expect(nextActive(items, 5, 1)).toBe(0);
    expect(nextActive(items, 0, 1)).toBe(3);
    expect(nextActive(items, 2, 1)).toBe(0);
    expect(nextActive(['separator'], -1, 1)).toBe(-1);
  });

  it.each([
    ['in the open', 100, 100, { left: 100, top: 100 }],
    ['near the bottom right', 990, 790, { left: 790, top: 490 }],
    ['too big for the window', 150, 250, { left: 150, top: 250 }],
  ])('opens %s', (_what, x, y, at) => {
    expect(placeMenu(x, y, 200, 300, 1000, 800)).toEqual(at);
  });
  it('never opens closer than 8 px to the top or left edge', () => {
    expect(placeMenu(100, 200, 300, 500, 380, 600)).toEqual({ left: 8, top: 8 });
  });

  function Opener({ items }: { items: MenuEntry[] }) {
    const open = useContextMenu();
    return <div data-testid="spot" onContextMenu={(e) => open(e, items)} />;
  }

  it('opens at the pointer, moves with the arrows, runs with Enter, and closes on Escape or a press outside', () => {
    const runs: string[] = [];
    const items: MenuEntry[] = ['a', 'b', 'c', 'd'].map((l) => ({ label: l, onSelect: () => runs.push(l), danger: l === 'd' }));
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(
      <ContextMenuHost>
        <Opener items={items} />
      </ContextMenuHost>,
    );
    const open = () => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 });
      act(() => void screen.getByTestId('spot').dispatchEvent(e));
      return e;
    };
    expect(open().defaultPrevented).toBe(true);
    const menu = screen.getByRole('menu');
    expect(menu.className).toBe('context-menu');
    expect(menu.getAttribute('tabindex')).toBe('-1');
    const active = () => screen.queryAllByRole('menuitem').findIndex((b) => b.classList.contains('active'));
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(active()).toBe(3);
    expect(screen.getAllByRole('menuitem')[3].className).toBe('danger active');
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(active()).toBe(0);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(runs).toEqual(['b']);
    expect(screen.queryByRole('menu')).toBeNull();
    open();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    open();
    fireEvent.mouseDown(screen.getAllByRole('menuitem')[0]);
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    open();
    fireEvent.click(screen.getAllByRole('menuitem')[2]);
    expect(runs).toEqual(['b', 'c']);
    window.removeEventListener('keydown', outer);
  });

  it('leaves the event alone with no items', () => {
    render(
      <ContextMenuHost>
        <Opener items={[]} />
      </ContextMenuHost>,
    );
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    screen.getByTestId('spot').dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
