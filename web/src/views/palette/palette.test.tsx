import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { BranchDto, RemoteDto, WorktreeDto } from '../../api';
import { CommandPalette } from './CommandPalette';
import { branchDetail, maskUrl, paletteCommands, paletteScore, rankCommands, type PaletteActions, type PaletteInputs } from './commands';

const branch = (name: string, extra: Partial<BranchDto> = {}): BranchDto => ({
  name, tip: 'a'.repeat(40), parent: 'main', commitsAhead: 1, rebaseFrom: null, state: 'current', isTrunk: false, landedIn: null, ...extra,
});
const remote = (name: string, url: string): RemoteDto => ({ name, url, kind: 'plain', changeRequest: 'pull request', webUrl: null });
const worktree = (name: string, extra: Partial<WorktreeDto> = {}): WorktreeDto => ({
  name, path: `/w/${name}`, branch: name, isMain: false, isCurrent: false, missing: false, ...extra,
});

/** Every action the palette knows, recording what ran. */
function allActions(log: string[]): Required<PaletteActions> {
  const names = [
    'fetch', 'push', 'forcePush', 'showPulls', 'openChangeRequest', 'addRemote', 'applyPatches', 'findCommit', 'gotoCommit', 'compare',
    'setMode', 'cycleTheme', 'openSettings', 'refresh', 'clone', 'open', 'restack', 'checkout', 'merge', 'renameRemote', 'setRemoteUrl',
    'removeRemote', 'cherryPick', 'revert', 'resetTo', 'createTag', 'createBranch', 'deleteFinished', 'renameBranch', 'deleteBranch',
    'openWorktree', 'removeWorktree', 'rewrite', 'amend', 'pruneWorktrees', 'addWorktree', 'absorb', 'stash', 'popStash', 'dropStash',
  ];
  return Object.fromEntries(names.map((n) => [n, (...args: unknown[]) => void log.push([n, ...args].join(' '))])) as Required<PaletteActions>;
}

function inputs(over: Partial<PaletteInputs> = {}, log: string[] = []): PaletteInputs {
  return {
    worktrees: [], remotes: [remote('origin', 'https://example.com/r.git')], stacks: { trunk: 'main', branches: [branch('main', { isTrunk: true, parent: null })] },
    stashes: [], head: 'main', changedCount: 0, stagedCount: 0, on: allActions(log), ...over,
  };
}

const ids = (x: PaletteInputs) => paletteCommands(x).map((c) => c.id);

describe('paletteScore', () => {
  const cmd = (label: string, detail?: string) => ({ label, detail });
  it.each([
    ['fetch', cmd('Fetch'), 1000],
    ['fetch', cmd('Fetch origin', 'https://x/r.git'), 1000],
    ['fetch', cmd('Force push, with lease', 'refuses if the remote moved since you last fetched'), 934],
    ['pb', cmd('Push this branch'), 5],
    ['sh', cmd('Show history'), 1000],
    ['sh', cmd('Push this branch'), 998],
    ['new b', cmd('New branch…'), 1000],
    ['  NEW B ', cmd('New branch…'), 1000],
    ['zzz', cmd('Fetch'), 0],
    ['', cmd('anything'), 1],
    ['   ', cmd('anything'), 1],
    // Scattered: f starts the text (3), e follows it (3), o starts a word (2), z is missing.
    ['feo', cmd('Fetch', 'origin'), 3 + 3 + 2],
    ['feoz', cmd('Fetch', 'origin'), 0],
    ['fto', cmd('Fetch origin'), 3 + 1 + 2],
    ['ar', cmd('Add a remote…', 'x/repo'), 3 + 2],
    ['xr', cmd('y', 'x/repo'), 2 + 2],
  ])('%j against %j scores %i', (q, c, score) => {
    expect(paletteScore(q, c)).toBe(score);
  });

  it('ranks by score, equal scores in list order, and drops non-matches', () => {
    const list = paletteCommands(inputs({ remotes: [remote('origin', 'https://a/r.git'), remote('fork', 'https://b/r.git')] }));
    const ranked = rankCommands('fetch', list).map((c) => c.label);
    expect(ranked.slice(0, 3)).toEqual(['Fetch', 'Fetch origin', 'Fetch fork']);
    expect(ranked.indexOf('Force push, with lease')).toBeGreaterThan(2);
    expect(rankCommands('zzz', list)).toEqual([]);
    expect(rankCommands('', list)).toBe(list);
  });
});

describe('maskUrl', () => {
  it.each([
    ['https://user:secret@example.com/r.git', 'https://user:****@example.com/r.git'],
    ['https://user:p%40ss@example.com:8443/r.git?x=1', 'https://user:****@example.com:8443/r.git?x=1'],
    ['https://user:p@ss@example.com/r.git', 'https://user:****@example.com/r.git'],
    ['https://:token@example.com', 'https://:****@example.com'],
    ['https://user@example.com/r.git', 'https://user@example.com/r.git'],
    ['https://example.com:8443/r.git', 'https://example.com:8443/r.git'],
    ['git@example.com:owner/r.git', 'git@example.com:owner/r.git'],
    ['/srv/git/r.git', '/srv/git/r.git'],
  ])('%s shows as %s', (url, shown) => {
    expect(maskUrl(url)).toBe(shown);
  });

  it('remote rows show the masked URL and a search for the password finds nothing', () => {
    const x = inputs({ remotes: [remote('origin', 'https://me:hunter2@example.com/r.git'), remote('fork', 'https://b/r.git')] });
    const list = paletteCommands(x);
    const details = list.filter((c) => c.id.startsWith('remote-') && c.id.endsWith('origin')).map((c) => c.detail);
    expect(details).toEqual(['https://me:****@example.com/r.git', 'https://me:****@example.com/r.git', 'https://me:****@example.com/r.git', 'its remote-tracking branches go with it']);
    expect(list.some((c) => `${c.label} ${c.detail}`.includes('hunter2'))).toBe(false);
    expect(rankCommands('hunter2', list)).toEqual([]);
  });
});

describe('paletteCommands', () => {
  it('lists the fixed rows in order, with their groups, shortcuts and danger marks', () => {
    const list = paletteCommands(inputs());
    expect(list.slice(0, 17).map((c) => [c.id, c.group, c.label])).toEqual([
      ['remote-fetch', 'Remote', 'Fetch'], ['remote-push', 'Remote', 'Push this branch'], ['remote-force-push', 'Remote', 'Force push, with lease'],
      ['remote-pulls', 'Remote', 'Show open change requests'], ['remote-pr', 'Remote', 'Open a change request for this branch'],
      ['remote-add', 'Remote', 'Add a remote…'], ['history-apply-patches', 'History', 'Apply patch files…'], ['history-find', 'History', 'Find a commit…'],
      ['history-goto', 'History', 'Go to commit…'], ['history-compare', 'History', 'Compare two revisions…'], ['view-history', 'View', 'Show history'],
      ['view-changes', 'View', 'Show changes'], ['view-theme', 'View', 'Switch theme'], ['view-settings', 'View', 'Settings'],
      ['repo-refresh', 'Repository', 'Refresh'], ['repo-clone', 'Repository', 'Clone a repository…'], ['repo-open', 'Repository', 'Open a repository…'],
    ]);
    const byId = Object.fromEntries(list.map((c) => [c.id, c]));
    expect(byId['history-find'].detail).toBe('by message, author, hash or tag  Ctrl+F');
    expect(byId['view-theme'].shortcut).toBe('Ctrl+Shift+T');
    expect(byId['view-settings'].shortcut).toBe('Ctrl+,');
    expect(byId['repo-refresh'].shortcut).toBe('R');
    expect(list.filter((c) => c.danger).map((c) => c.id)).toEqual(['remote-force-push', 'remote-remove-origin', 'history-reset']);
  });

  it('adds rows per branch, remote, worktree and stash under their conditions', () => {
    const stacks = {
      trunk: 'main',
      branches: [
        branch('main', { isTrunk: true, parent: null }),
        branch('a', { commitsAhead: 2 }),
        branch('b', { state: 'needs-restack', parent: 'a', rebaseFrom: 'f'.repeat(40) }),
        branch('c', { state: 'landed' }),
        branch('d', { state: 'squashed', commitsAhead: 1 }),
      ],
    };
    const x = inputs({
      stacks, head: 'a', changedCount: 1, stagedCount: 3,
      worktrees: [worktree('main', { isMain: true, branch: 'main' }), worktree('here', { isCurrent: true }), worktree('gone', { branch: null, missing: true })],
      stashes: [{ index: 0, message: 'WIP on a', id: 'x' }],
    });
    const list = paletteCommands(x);
    const byId = Object.fromEntries(list.map((c) => [c.id, c]));
    expect(ids(x).filter((i) => /^(restack|checkout|merge|rename|delete)-/.test(i))).toEqual([
      'restack-b', 'checkout-main', 'merge-main', 'checkout-b', 'merge-b', 'checkout-c', 'merge-c', 'checkout-d', 'merge-d',
      'rename-b', 'delete-b', 'rename-c', 'delete-c', 'rename-d', 'delete-d',
    ]);
    expect([byId['restack-b'].label, byId['restack-b'].detail]).toEqual(['Restack b', 'onto a']);
    expect([byId['merge-main'].label, byId['checkout-main'].detail]).toEqual(['Merge main into a', 'trunk']);
    expect([byId['checkout-b'].detail, byId['checkout-c'].detail, byId['checkout-d'].detail]).toEqual(['needs restack', 'landed', 'squash-merged']);
    expect(byId['branch-delete-finished'].detail).toBe('2 already in the trunk');
    expect(byId['view-changes'].detail).toBe('1 file');
    expect(byId['stash-push'].detail).toBe('1 file, untracked included');
    expect(byId['goto-commit'].detail).toBe('3 staged');
    expect(ids(x).filter((i) => i.startsWith('worktree-'))).toEqual([
      'worktree-open-/w/main', 'worktree-open-/w/gone', 'worktree-remove-gone', 'worktree-prune', 'worktree-add',
    ]);
    expect([byId['worktree-open-/w/gone'].label, byId['worktree-open-/w/gone'].detail]).toEqual(['Open gone', 'the folder is gone']);
    expect([byId['stash-pop-0'].label, byId['stash-drop-0'].label]).toEqual(['Restore: WIP on a', 'Discard stash: WIP on a']);
    // A one-remote repository has no per-remote fetch.
    expect(ids(x).some((i) => i.startsWith('remote-fetch-'))).toBe(false);
  });

  it('never counts the branch HEAD is on among the finished branches to delete', () => {
    const finishedAt = (head: string) => {
      const stacks = {
        trunk: 'main',
        branches: [branch('main', { isTrunk: true, parent: null }), branch('c', { state: 'landed' }), branch('d', { state: 'squashed' })],
      };
      return paletteCommands(inputs({ stacks, head })).find((c) => c.id === 'branch-delete-finished')?.detail;
    };
    expect(finishedAt('main')).toBe('2 already in the trunk');
    expect(finishedAt('c')).toBe('1 already in the trunk');
    expect(finishedAt('d')).toBe('1 already in the trunk');
  });

  it.each([
    ['nothing changed or staged', {}, ['absorb', 'stash-push', 'goto-commit', 'branch-delete-finished', 'worktree-prune']],
    ['no stacks model', { stacks: null }, ['checkout-main', 'restack-b']],
  ] as [string, Partial<PaletteInputs>, string[]][])('leaves rows out with %s', (_, over, absent) => {
    const present = ids(inputs(over));
    for (const id of absent) expect(present).not.toContain(id);
    expect(paletteCommands(inputs(over)).find((c) => c.id === 'view-changes')?.detail).toBeUndefined();
  });

  it('merges into "this branch" without a head, and lists only actions present in the table', () => {
    const x = inputs({ head: null, stacks: { trunk: 'main', branches: [branch('main', { isTrunk: true, parent: null })] } });
    expect(paletteCommands(x).find((c) => c.id === 'merge-main')?.label).toBe('Merge main into this branch');
    const only = inputs({ on: { setMode: () => {}, refresh: () => {} } });
    expect(ids(only)).toEqual(['view-history', 'view-changes', 'repo-refresh']);
  });

  it('runs each row through its action with the row values', () => {
    const log: string[] = [];
    const x = inputs(
      {
        remotes: [remote('origin', 'u'), remote('fork', 'v')],
        stacks: { trunk: 'main', branches: [branch('main', { isTrunk: true, parent: null }), branch('b', { state: 'needs-restack', rebaseFrom: 'r' })] },
        stashes: [{ index: 2, message: 'm', id: 'x' }], changedCount: 1, stagedCount: 1,
      },
      log,
    );
    const byId = Object.fromEntries(paletteCommands(x).map((c) => [c.id, c]));
    for (const id of ['remote-fetch', 'remote-fetch-fork', 'view-changes', 'restack-b', 'merge-b', 'delete-b', 'stash-drop-2', 'goto-commit', 'remote-remove-origin'])
      byId[id].run();
    expect(log).toEqual(['fetch', 'fetch fork', 'setMode changes', 'restack b main r', 'merge b', 'deleteBranch b', 'dropStash 2', 'setMode changes', 'removeRemote origin']);
  });

  it('branchDetail counts commits', () => {
    expect([1, 2, 0].map((n) => branchDetail(branch('x', { commitsAhead: n })))).toEqual(['1 commit', '2 commits', '0 commits']);
  });
});

describe('CommandPalette', () => {
  function mount(log: string[], over: Partial<PaletteInputs> = {}) {
    const onClose = vi.fn();
    const commands = paletteCommands(inputs({ remotes: [remote('origin', 'u'), remote('fork', 'v')], ...over }, log));
    render(<CommandPalette commands={commands} onClose={onClose} />);
    return { onClose, box: screen.getByRole('combobox') as HTMLInputElement };
  }
  const options = () => screen.getAllByRole('option').map((o) => o.querySelector('.palette-label')?.textContent);
  const activeLabel = () => document.querySelector('[role=option][aria-selected=true] .palette-label')?.textContent;

  it('filters as the user types, moves with the arrows and runs the active row after closing', async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const { onClose, box } = mount(log);
    expect(document.activeElement).toBe(box);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Commands');
    fireEvent.change(box, { target: { value: 'fetch' } });
    expect(options().slice(0, 3)).toEqual(['Fetch', 'Fetch origin', 'Fetch fork']);
    expect(activeLabel()).toBe('Fetch');
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect(activeLabel()).toBe('Fetch');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(activeLabel()).toBe('Fetch fork');
    expect(box.getAttribute('aria-activedescendant')).toBe('cmd-remote-fetch-fork');
    // A change of the text makes the first row active again.
    fireEvent.change(box, { target: { value: 'fetch o' } });
    expect(activeLabel()).toBe('Fetch origin');
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(log).toEqual([]); // runs just after the event
    await act(async () => void vi.runAllTimers());
    expect(log).toEqual(['fetch origin']);
    vi.useRealTimers();
  });

  it('shows group headings wherever the group changes, and "Nothing matches that." for no match', () => {
    const log: string[] = [];
    const { onClose, box } = mount(log);
    fireEvent.change(box, { target: { value: 'sh' } });
    const order = Array.from(document.querySelectorAll('.palette-group, .palette-row .palette-label')).map((e) => e.textContent);
    expect(order.slice(0, 7)).toEqual(['Remote', 'Show open change requests', 'View', 'Show history', 'Show changes', 'Remote', 'Push this branch']);
    fireEvent.change(box, { target: { value: 'zzz' } });
    expect(screen.getByText('Nothing matches that.')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(log).toEqual([]);
  });

  it('a click runs that row; a press on the backdrop closes, one in the panel does not', async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const { onClose, box } = mount(log);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: 'theme' } });
    fireEvent.mouseMove(screen.getAllByRole('option')[0]);
    fireEvent.click(screen.getAllByRole('option')[0]);
    await act(async () => void vi.runAllTimers());
    expect(log).toEqual(['cycleTheme']);
    fireEvent.mouseDown(document.querySelector('.palette-scrim')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });

  it('draws only the rows in view of a long list', () => {
    const many = Array.from({ length: 2000 }, (_, i) => branch(`topic-${i}`));
    mount([], { stacks: { trunk: 'main', branches: [branch('main', { isTrunk: true, parent: null }), ...many] } });
    expect(screen.getAllByRole('option').length).toBeLessThan(40);
    const box = screen.getByRole('combobox');
    fireEvent.change(box, { target: { value: 'topic-1999' } });
    expect(options().slice(0, 4)).toEqual(['Merge topic-1999 into main', 'Rename topic-1999…', 'Delete topic-1999', 'Check out topic-1999']);
  });
});
