import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { CommitDetail } from '../../api';
import { deferred, fakeApi, settle } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { Session } from '../../state/session';
import { ChangedFileRow, splitPath, statusLetter } from './ChangedFileRow';
import { CommitDetailPane } from './CommitDetailPane';
import { CommitNotes, namespaceLabel } from './CommitNotes';
import { editNote } from './actions';
import { visitCommit } from '../../state/actions';
import { memoryStorage } from '../../test/memoryStorage';

const ID_A = 'a'.repeat(40);
const ID_B = 'b'.repeat(40);

function detail(extra: Partial<CommitDetail> = {}): CommitDetail {
  return {
    id: ID_A, short: ID_A.slice(0, 7), summary: 'tidy the parser', body: '', author: 'Ada Lovelace', email: 'ada@example.com',
    time: 1_700_000_000, parents: ['c'.repeat(40)], files: [], additions: 0, deletions: 0, notes: [], ...extra,
  };
}

const nsApi = (list: string[] | (() => Promise<string[]>)) => ({
  note_namespaces: vi.fn((_args: { path: string }) => (typeof list === 'function' ? list() : Promise.resolve(list))),
});

function pane(extra: Partial<Parameters<typeof CommitDetailPane>[0]> = {}) {
  const props = {
    repoPath: '/r/', commit: detail(), selectedFile: null, onSelectFile: vi.fn(), onVisit: vi.fn(), onCompare: vi.fn(),
    onCopy: vi.fn(), onMenu: vi.fn(), onEditNote: vi.fn(async () => {}), busy: false, api: nsApi([]), ...extra,
  };
  return { props, ...render(<CommitDetailPane {...props} />) };
}

describe('changed-file rows', () => {
  it.each([
    ['added', 'A'], ['deleted', 'D'], ['renamed', 'R'], ['copied', 'C'], ['modified', 'M'], ['typechange', '?'], ['constructor', '?'],
  ])('shows the status %s as %s', (status, letter) => {
    expect(statusLetter(status)).toBe(letter);
  });

  it.each([
    ['a.rs', 'a.rs', ''],
    ['src/lib/a.rs', 'a.rs', 'src/lib/'],
    ['.config/x', 'x', '.config/'],
  ])('splits %s into its name and folder', (path, name, folder) => {
    expect(splitPath(path)).toEqual({ name, folder });
  });

  it('leaves empty counts blank and reports clicks and the right button', () => {
    const onSelect = vi.fn();
    const onMenu = vi.fn();
    const { container } = render(
      <ChangedFileRow file={{ path: 'src/lib/a.rs', status: 'deleted', additions: 0, deletions: 4 }} selected onSelect={onSelect} onMenu={onMenu} />,
    );
    const b = container.querySelector('button.file.selected') as HTMLElement;
    expect(b.title).toBe('src/lib/a.rs');
    expect(b.querySelector('.status')?.getAttribute('title')).toBe('deleted');
    expect(b.querySelector('.file-name')?.textContent).toBe('a.rs');
    expect(b.querySelector('.file-dir')?.textContent).toBe('src/lib/');
    expect(b.querySelector('.count.added')?.textContent).toBe('');
    expect(b.querySelector('.count.removed')?.textContent).toBe('−4');
    fireEvent.click(b);
    fireEvent.contextMenu(b);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(onMenu).toHaveBeenCalledTimes(1);
  });
});

describe('the commit detail pane', () => {
  it.each([
    [[], false],
    [['c'.repeat(40)], false],
    [['c'.repeat(40), 'd'.repeat(40)], true],
  ])('with parents %j shows the merge pill: %s', (parents, merge) => {
    const { container } = pane({ commit: detail({ parents }) });
    expect(container.querySelector('.detail-meta .pill')?.textContent === 'merge').toBe(merge);
  });

  it('shows the head, meta line, trimmed body and counts even when zero', () => {
    const { container } = pane({ commit: detail({ summary: '', body: 'why it changed\n\n  \n', deletions: 3 }) });
    expect(container.querySelector('.detail-head .detail-title')?.textContent).toBe('(no message)');
    expect(container.querySelector('.detail-author')?.textContent).toContain('Ada Lovelace <ada@example.com>');
    expect(container.querySelector('.detail-body')?.textContent).toBe('why it changed');
    expect(container.querySelector('.detail-meta .added')?.textContent).toBe('+0');
    expect(container.querySelector('.detail-meta .removed')?.textContent).toBe('−3');
    expect(screen.getByText('No file changes.')).toBeTruthy();
  });

  it('toggles the short and full hash, copies the full one, and reports visit and compare', () => {
    const { container, props } = pane();
    const hash = container.querySelector('button.hash') as HTMLElement;
    expect(hash.textContent).toBe(ID_A.slice(0, 7));
    fireEvent.click(hash);
    expect(hash.textContent).toBe(ID_A);
    fireEvent.click(hash);
    expect(hash.textContent).toBe(ID_A.slice(0, 7));
    // An icon of the set, not a character no installed font may have.
    const copy = screen.getByLabelText('Copy the full hash');
    expect(copy.textContent).toBe('');
    expect(copy.querySelector('svg')).not.toBeNull();
    fireEvent.click(copy);
    expect(props.onCopy).toHaveBeenCalledWith(ID_A, 'Hash copied');
    fireEvent.click(screen.getByText('Visit this commit'));
    fireEvent.click(screen.getByText('Compare with…'));
    expect(props.onVisit).toHaveBeenCalledWith(ID_A);
    expect(props.onCompare).toHaveBeenCalledWith(ID_A);
  });

  it('disables its actions while busy', () => {
    pane({ busy: true });
    expect((screen.getByText('Visit this commit') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Compare with…') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Add a note') as HTMLButtonElement).disabled).toBe(true);
  });

  it('lists the files in order, selects the open one, and opens the menu after selecting', () => {
    const files = [
      { path: 'b.txt', status: 'added', additions: 2, deletions: 0 },
      { path: 'src/a.txt', status: 'modified', additions: 1, deletions: 1 },
    ];
    const order: string[] = [];
    const { container } = pane({
      commit: detail({ files }),
      selectedFile: 'src/a.txt',
      onSelectFile: (p: string) => order.push(`select ${p}`),
      onMenu: (_e: unknown, t: unknown) => order.push(`menu ${JSON.stringify(t)}`),
    });
    const rows = [...container.querySelectorAll('.commit-files button.file')];
    expect(rows.map((r) => r.getAttribute('title'))).toEqual(['b.txt', 'src/a.txt']);
    expect(rows.map((r) => r.classList.contains('selected'))).toEqual([false, true]);
    fireEvent.click(rows[0]);
    fireEvent.contextMenu(rows[1]);
    expect(order).toEqual(['select b.txt', 'select src/a.txt', `menu ${JSON.stringify({ kind: 'file', path: 'src/a.txt', where: 'commit' })}`]);
  });
});

describe('commit notes', () => {
  const notes = (ns: string[], commit = detail(), onEdit = vi.fn(async () => {}), busy = false) => {
    const api = nsApi(ns);
    const r = render(<CommitNotes repoPath="/r/" commit={commit} onEdit={onEdit} busy={busy} api={api} />);
    return { ...r, api, onEdit };
  };

  it('labels namespaces without refs/notes/', () => {
    expect(namespaceLabel('refs/notes/commits')).toBe('commits');
    expect(namespaceLabel('refs/notes/review/x')).toBe('review/x');
  });

  it('offers Edit on each note but no Add a note while the commit has notes', async () => {
    const commit = detail({ notes: [{ namespace: 'refs/notes/commits', message: 'first\n\n' }, { namespace: 'refs/notes/review', message: 'ok' }] });
    const { container } = notes(['refs/notes/commits'], commit);
    await act(settle);
    const shown = [...container.querySelectorAll('.note')].map((n) => [n.querySelector('.note-ns')?.textContent, n.querySelector('pre')?.textContent]);
    expect(shown).toEqual([['commits', 'first'], ['review', 'ok']]);
    expect(screen.getAllByText('Edit')).toHaveLength(2);
    expect(screen.queryByText('Add a note')).toBeNull();
    fireEvent.click(screen.getAllByText('Edit')[1]);
    expect((container.querySelector('.notes-draft') as HTMLTextAreaElement).value).toBe('ok');
    expect(container.querySelector('.notes-where')?.textContent).toBe('review');
  });

  it.each([
    [[], 'refs/notes/commits', false],
    [['refs/notes/mine'], 'refs/notes/mine', false],
    [['refs/notes/mine', 'refs/notes/commits'], 'refs/notes/mine', true],
  ])('a new note with namespaces %j goes to %s (drop-down: %s)', async (list, target, pick) => {
    const { container, onEdit } = notes(list);
    await act(settle);
    fireEvent.click(screen.getByText('Add a note'));
    const draft = container.querySelector('.notes-draft') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(draft);
    expect(draft.placeholder).toBe('A note on this commit…');
    expect(draft.rows).toBe(3);
    const select = container.querySelector('select.notes-pick') as HTMLSelectElement | null;
    expect(!!select).toBe(pick);
    if (select) expect([...select.options].map((o) => o.textContent)).toEqual(list.map(namespaceLabel));
    else expect(container.querySelector('.notes-where')?.textContent).toBe(namespaceLabel(target));
    fireEvent.change(draft, { target: { value: 'looked at' } });
    await act(async () => fireEvent.keyDown(draft, { key: 'Enter', ctrlKey: true }));
    expect(onEdit).toHaveBeenCalledWith(ID_A, target, 'looked at');
    expect(container.querySelector('.notes-draft')).toBeNull();
  });

  it('falls back to refs/notes/commits when the namespaces cannot be read', async () => {
    const onEdit = vi.fn(async () => {});
    const api = nsApi(() => Promise.reject('no'));
    render(<CommitNotes repoPath="/r/" commit={detail()} onEdit={onEdit} busy={false} api={api} />);
    await act(settle);
    fireEvent.click(screen.getByText('Add a note'));
    fireEvent.change(screen.getByPlaceholderText('A note on this commit…'), { target: { value: 'x' } });
    await act(async () => fireEvent.click(screen.getByText('Save note')));
    expect(onEdit).toHaveBeenCalledWith(ID_A, 'refs/notes/commits', 'x');
  });

  it('names the primary button by the text and the save in progress, and keeps the editor after a failure', async () => {
    const save = deferred<void>();
    const onEdit = vi.fn(() => save.promise);
    const commit = detail({ notes: [{ namespace: 'refs/notes/commits', message: 'old' }] });
    const { container } = notes([], commit, onEdit);
    fireEvent.click(screen.getByText('Edit'));
    const draft = container.querySelector('.notes-draft') as HTMLTextAreaElement;
    expect(screen.getByText('Save note')).toBeTruthy();
    fireEvent.change(draft, { target: { value: '  \n ' } });
    expect(screen.getByText('Remove note')).toBeTruthy();
    fireEvent.click(screen.getByText('Remove note'));
    expect(onEdit).toHaveBeenCalledWith(ID_A, 'refs/notes/commits', '  \n ');
    expect((screen.getByText('Saving…') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      save.reject('could not write the note');
      await settle();
    });
    expect((container.querySelector('.notes-draft') as HTMLTextAreaElement).value).toBe('  \n ');
    expect((screen.getByText('Remove note') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.keyDown(container.querySelector('.notes-draft') as HTMLElement, { key: 'Escape' });
    expect(container.querySelector('.notes-draft')).toBeNull();
    expect(screen.getByText('Edit')).toBeTruthy();
  });

  it('reads the namespaces once per repository path', async () => {
    const api = nsApi(['refs/notes/commits']);
    const onEdit = vi.fn(async () => {});
    const { rerender } = render(<CommitNotes repoPath="/r/" commit={detail()} onEdit={onEdit} busy={false} api={api} />);
    rerender(<CommitNotes repoPath="/r/" commit={detail({ id: ID_B })} onEdit={onEdit} busy={false} api={api} />);
    rerender(<CommitNotes repoPath="/s/" commit={detail({ id: ID_B })} onEdit={onEdit} busy={false} api={api} />);
    await act(settle);
    expect(api.note_namespaces.mock.calls.map((c) => c[0])).toEqual([{ path: '/r/' }, { path: '/s/' }]);
  });

  it('closes the editor when another commit is shown, so its text never goes to that commit', async () => {
    const onEdit = vi.fn(async () => {});
    const api = nsApi([]);
    const { container, rerender } = render(<CommitNotes repoPath="/r/" commit={detail()} onEdit={onEdit} busy={false} api={api} />);
    fireEvent.click(screen.getByText('Add a note'));
    fireEvent.change(container.querySelector('.notes-draft') as HTMLElement, { target: { value: 'about A' } });
    rerender(<CommitNotes repoPath="/r/" commit={detail({ id: ID_B })} onEdit={onEdit} busy={false} api={api} />);
    expect(container.querySelector('.notes-draft')).toBeNull();
    expect(screen.getByText('Add a note')).toBeTruthy();
    // Coming back does not bring the editor back either.
    rerender(<CommitNotes repoPath="/r/" commit={detail()} onEdit={onEdit} busy={false} api={api} />);
    expect(container.querySelector('.notes-draft')).toBeNull();
    expect(onEdit).not.toHaveBeenCalled();
  });

  it('sends a save begun before the commit changed to the commit it was written for', async () => {
    const save = deferred<void>();
    const onEdit = vi.fn(() => save.promise);
    const api = nsApi([]);
    const { container, rerender } = render(<CommitNotes repoPath="/r/" commit={detail()} onEdit={onEdit} busy={false} api={api} />);
    fireEvent.click(screen.getByText('Add a note'));
    fireEvent.change(container.querySelector('.notes-draft') as HTMLElement, { target: { value: 'about A' } });
    fireEvent.click(screen.getByText('Save note'));
    rerender(<CommitNotes repoPath="/r/" commit={detail({ id: ID_B })} onEdit={onEdit} busy={false} api={api} />);
    await act(async () => {
      save.resolve();
      await settle();
    });
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(onEdit).toHaveBeenCalledWith(ID_A, 'refs/notes/commits', 'about A');
    expect(container.querySelector('.notes-draft')).toBeNull();
  });
});

// ------------------------------------------------------------ App wiring

async function controller(overrides: Parameters<typeof fakeApi>[0] = {}) {
  const f = fakeApi(overrides);
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), compareDelay: 0, root: document.createElement('html') });
  await c.openRepo('/r');
  await settle();
  return { f, c, toasts };
}

describe('saving a note from the App', () => {
  it.each([
    ['reviewed', 'Note saved'],
    [' \n', 'Note removed'],
  ])('writes %j and toasts %s, then shows the new detail', async (message, toast) => {
    const { f, c, toasts } = await controller({ set_note: () => null });
    const id = c.getState().selectedCommit as string;
    f.handlers.commit_detail = (a) => ({ ...detail({ id: String(a.id) }), notes: [{ namespace: 'refs/notes/commits', message }] });
    await editNote(c, id, 'refs/notes/commits', message);
    expect(f.calls.find((x) => x[0] === 'set_note')?.[1]).toEqual({ path: '/r/', id, namespace: 'refs/notes/commits', message });
    expect(c.getState().commitDetail?.notes[0].message).toBe(message);
    expect(toasts).toEqual([['success', toast]]);
    expect(c.getState().busy).toBe(false);
  });

  it('leaves the detail of a commit selected meanwhile on show', async () => {
    const { f, c } = await controller();
    const [first, second] = c.getState().graph!.rows.map((r) => r.id);
    const written = deferred<null>();
    f.handlers.set_note = () => written.promise;
    const saving = editNote(c, first, 'refs/notes/commits', 'about the first');
    c.selectCommit(second);
    await settle();
    expect(c.getState().commitDetail?.id).toBe(second);
    written.resolve(null);
    await saving;
    await settle();
    expect(c.getState().commitDetail?.id).toBe(second);
  });

  it('throws a failed write back to the editor without a toast', async () => {
    const { f, c, toasts } = await controller();
    f.handlers.set_note = () => { throw 'cannot lock ref'; };
    await expect(editNote(c, c.getState().selectedCommit as string, 'refs/notes/commits', 'x')).rejects.toBe('cannot lock ref');
    expect(toasts).toEqual([]);
  });
});

describe('visiting a commit from the App', () => {
  it('checks the commit out through the runner and toasts its first 8 characters', async () => {
    const { f, c, toasts } = await controller({ checkout_commit: () => null });
    expect(await visitCommit(c, ID_A)).toBe(true);
    expect(f.calls.find((x) => x[0] === 'checkout_commit')?.[1]).toEqual({ path: '/r/', rev: ID_A });
    expect(toasts).toEqual([['success', `Visiting ${ID_A.slice(0, 8)} — HEAD is detached`]]);
  });

  it('shows a refusal unchanged and reloads nothing', async () => {
    const refusal = 'there are uncommitted changes — commit or stash them before visiting another commit';
    const { f, c, toasts } = await controller({ checkout_commit: () => { throw refusal; } });
    const graphs = f.count('commit_graph');
    expect(await visitCommit(c, ID_A)).toBe(false);
    expect(toasts).toEqual([['danger', refusal]]);
    expect(f.count('commit_graph')).toBe(graphs);
  });
});

describe('the order of the detail head', () => {
  it('puts the notes between the body and the actions', () => {
    const { container } = pane({ commit: detail({ body: 'b' }) });
    const head = container.querySelector('.detail-head') as HTMLElement;
    const order = [...head.children].map((e) => e.className.split(' ')[0]);
    expect(order).toEqual(['detail-title', 'detail-meta', 'detail-body', 'notes']);
    // The actions come right after the head, outside its scroll.
    expect(head.nextElementSibling?.className).toBe('detail-actions');
    expect(within(head).getByText('Add a note')).toBeTruthy();
  });
});
