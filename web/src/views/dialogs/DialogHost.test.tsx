import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { fakeApi, settle, type Handler } from '../../test/fakeApi';
import { AppController, type DialogState } from '../../state/app';
import { Session } from '../../state/session';
import { useSyncExternalStore } from 'react';
import { DialogHost } from './DialogHost';
import { KeyboardDialog } from './ShortcutsDialog';
import { UndoDialog } from './UndoDialog';
import { memoryStorage } from '../../test/memoryStorage';

function Host({ c }: { c: AppController }) {
  const s = useSyncExternalStore(c.subscribe, c.getState);
  return <DialogHost state={s} controller={c} />;
}

async function host(dialog: DialogState, overrides: Record<string, Handler> = {}) {
  const f = fakeApi(overrides);
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), root: document.createElement('html') });
  await c.openRepo('/r');
  await settle();
  f.calls.length = 0;
  const view = render(<Host c={c} />);
  act(() => c.openDialog(dialog));
  return { c, f, toasts, view, sent: () => f.calls.filter(([n]) => !['working_tree', 'commit_graph', 'stashes', 'remotes', 'remote_branches', 'tags', 'tracking_all', 'submodules', 'identity', 'commit_detail', 'undoable', 'signing', 'worktrees', 'head_description', 'conflicts', 'stacks', 'open_repository', 'tracking', 'watch_repository'].includes(n)) };
}

const files = (n: number) => Array.from({ length: n }, (_, i) => `src/file${i + 1}.ts`);

describe('the blocked dialog', () => {
  it.each<[number, string, string[]]>([
    [1, 'so switching would overwrite it.', ['src/file1.ts']],
    [12, 'so switching would overwrite them.', [...files(10), 'and 2 more']],
    [10, 'so switching would overwrite them.', files(10)],
  ])('with %i files ends "%s" and lists %j', async (n, ending, listed) => {
    const t = await host({ kind: 'blocked', branch: 'wip', files: files(n) });
    const dialog = screen.getByRole('dialog', { name: 'Changes in the way' });
    expect(dialog.querySelector('p')?.textContent).toBe(`Nothing has moved. These changes are on files that wip also changes, ${ending}`);
    expect(Array.from(dialog.querySelectorAll('li')).map((l) => l.textContent)).toEqual(listed);
    t.view.unmount();
  });

  it('stays, or stashes and switches', async () => {
    const t = await host({ kind: 'blocked', branch: 'wip', files: ['a'] }, { checkout_stashing: () => ({ inStash: false }) });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Stash them and switch' }));
      await settle();
    });
    expect(t.sent()).toEqual([['checkout_stashing', { path: '/r/', branch: 'wip' }]]);
    expect(t.toasts).toEqual([['success', 'On wip, with your changes']]);
    expect(screen.queryByRole('dialog')).toBeNull();
    t.view.unmount();
  });
});

describe('prompts', () => {
  it('adds a remote only after the name prompt replaced the URL prompt, suggesting upstream beside an origin', async () => {
    const t = await host({ kind: 'add-remote' }, {
      remotes: () => [{ name: 'origin', url: 'git@example.com:o/r.git', kind: 'unknown', changeRequest: '', webUrl: null }],
      add_remote: () => null,
    });
    await act(async () => {
      await t.c.refresh();
    });
    const url = screen.getByRole('textbox');
    fireEvent.change(url, { target: { value: '  git@example.com:fork/r.git ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next: name it' }));
    expect(t.sent()).toEqual([]);
    expect(screen.getByRole('dialog', { name: 'Name the remote' })).toBeTruthy();
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('upstream');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      await settle();
    });
    expect(t.sent()).toEqual([['add_remote', { path: '/r/', name: 'upstream', url: 'git@example.com:fork/r.git' }]]);
    expect(t.toasts).toEqual([['success', 'Added upstream']]);
    expect(screen.queryByRole('dialog')).toBeNull();
    t.view.unmount();
  });

  it('creates a branch at a commit and switches to it', async () => {
    const at = 'c0ffee1234567890c0ffee1234567890c0ffee12';
    const t = await host({ kind: 'new-branch', at }, { create_branch: () => null });
    expect(screen.getByRole('dialog', { name: 'New branch at c0ffee1' })).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'fix/it' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create and switch' }));
      await settle();
    });
    expect(t.sent()).toEqual([['create_branch', { path: '/r/', name: 'fix/it', at, switch: true }]]);
    expect(t.toasts).toEqual([['success', 'On fix/it']]);
    expect(t.c.getState().selectedBranch).toBe('fix/it');
    t.view.unmount();
  });
});

describe('confirmations', () => {
  it.each<[boolean, string, string, boolean]>([
    [true, 'Delete', 'Its work is already on main, so nothing is lost.', false],
    [false, 'Delete anyway', 'This branch has work that is not on main. Deleting it leaves those commits unreachable — only the reflog will know where they were.', true],
  ])('deleting a branch (safe: %s) confirms with %j and forces only the unsafe one', async (safe, label, body, force) => {
    const t = await host({ kind: 'delete-branch', branch: 'wip', safe }, { delete_branch: () => null });
    const dialog = screen.getByRole('dialog', { name: 'Delete wip?' });
    expect(dialog.querySelector('.dialog-body')?.textContent).toBe(body);
    const button = screen.getByRole('button', { name: label });
    expect(button.className.includes('button-danger')).toBe(!safe);
    await act(async () => {
      fireEvent.click(button);
      await settle();
    });
    expect(t.sent()).toEqual([['delete_branch', { path: '/r/', name: 'wip', force }]]);
    expect(t.toasts).toEqual([['success', 'Deleted wip']]);
    t.view.unmount();
  });
});

describe('the undo dialog', () => {
  const move = { branch: 'main', what: 'commit (amend): fix typo', from: 'b'.repeat(40), to: 'a'.repeat(40), dirty: false };

  it.each<[boolean, string[]]>([
    [false, ['Cancel', 'Undo and discard', 'Undo, keeping the changes']],
    [true, ['Cancel', 'Undo, keeping the changes']],
  ])('with dirty %s offers %j', (dirty, buttons) => {
    const v = render(<UndoDialog undoable={{ ...move, dirty }} busy={false} onClose={() => {}} onUndo={() => {}} />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    expect(screen.getByRole('dialog').querySelector('p')?.textContent).toBe('Move main back to where it was before amending the last commit.');
    expect(screen.getByRole('dialog').querySelector('.undo-move')?.textContent).toBe('bbbbbbb → aaaaaaa');
    v.unmount();
  });

  it('drops "Undo and discard" once a worktree reload says the tree is changed', async () => {
    let dirty = false;
    const t = await host({ kind: 'undo', undoable: move }, { undoable: () => ({ ...move, dirty }) });
    await act(async () => {
      await t.c.refresh();
    });
    expect(screen.queryByRole('button', { name: 'Undo and discard' })).not.toBeNull();
    dirty = true;
    await act(async () => {
      await t.c.reload('/r/', 'worktree');
    });
    expect(screen.queryByRole('button', { name: 'Undo and discard' })).toBeNull();
    t.view.unmount();
  });
});

describe('the keyboard help', () => {
  it('lists the four sections and formats the window keys', () => {
    const v = render(<KeyboardDialog onClose={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Keyboard' });
    expect(Array.from(dialog.querySelectorAll('h4')).map((h) => h.textContent)).toEqual([
      'Moving through the history', 'Finding things', 'The window', 'Writing a commit',
    ]);
    const next = Array.from(dialog.querySelectorAll('.shortcut')).find((r) => r.querySelector('.what')?.textContent === 'Next repository');
    expect(Array.from(next!.querySelectorAll('kbd')).map((k) => k.textContent)).toEqual(['Ctrl+tab', 'Ctrl+pagedown']);
    const commit = Array.from(dialog.querySelectorAll('.shortcut')).find((r) => r.querySelector('.what')?.textContent === 'Commit, from either box');
    expect(commit!.querySelector('kbd')?.textContent).toBe('Ctrl+↵');
    v.unmount();
  });
});

describe('without a repository', () => {
  it('draws only the clone prompt', async () => {
    const f = fakeApi();
    const session = new Session(f.api, memoryStorage());
    await session.load();
    const c = new AppController({ api: f.api, session, push: () => {}, root: document.createElement('html') });
    const v = render(<Host c={c} />);
    act(() => c.openDialog({ kind: 'shortcuts' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => c.openDialog({ kind: 'clone' }));
    expect(screen.getByRole('dialog', { name: 'Clone a repository' })).toBeTruthy();
    v.unmount();
  });
});
