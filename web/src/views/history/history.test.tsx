import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { BlameRunDto, FileDiffDto, RowDto, TouchDto } from '../../api';
import { row, settle, fakeApi } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { Session } from '../../state/session';
import { matchCommits } from './search';
import { HistorySearchBox, HistorySearchResults } from './HistorySearch';
import { CompareView, COMPARE_DIFF_OPTIONS, type CompareViewProps } from './CompareView';
import { CommitFilePane, type CommitFilePaneProps } from './CommitFilePane';
import { BlameView } from './BlameView';
import { FileHistoryView } from './FileHistoryView';
import { openFileOn, selectBlamedCommit, swapCompare } from './actions';
import { memoryStorage } from '../../test/memoryStorage';

vi.mock('../diff/DiffView', () => ({
  DiffView: ({ diff, options }: { diff: FileDiffDto; options: unknown }) => (
    <div className="diff-view" data-path={diff.path} data-options={JSON.stringify(options)} />
  ),
}));

const commit = (id: string, summary: string, author: string, refs: { name: string; kind: string }[] = []): RowDto => ({
  ...row('x'),
  id,
  short: id.slice(0, 7),
  summary,
  author,
  refs,
});

describe('matching commits', () => {
  const rows = [
    commit('4b8aaaa'.padEnd(40, '0'), 'Parse abc files', 'Dana Def'),
    commit('1234567'.padEnd(40, '0'), 'abc only', 'Eve', [{ name: 'release-1', kind: 'tag' }]),
    commit('99999994b8'.padEnd(40, '1'), 'unrelated', 'Frank', [{ name: 'origin/topic', kind: 'remote' }]),
  ];
  it.each([
    ['abc def', ['Parse abc files']],
    ['ABC   ', ['Parse abc files', 'abc only']],
    ['4b8', ['Parse abc files']],
    ['2345', ['abc only']],
    ['release', ['abc only']],
    ['topic', ['unrelated']],
    ['frank unrelated', ['unrelated']],
    ['   ', []],
    ['', []],
    ['example.com', []],
  ])('%j finds %j', (query, found) => {
    expect(matchCommits(rows, query).map((r) => r.summary)).toEqual(found);
  });
});

describe('the history search box and results', () => {
  it('shows the count only for a query with words, and closes on Escape and the button', () => {
    const onQuery = vi.fn();
    const onClose = vi.fn();
    const { container, rerender } = render(<HistorySearchBox query="  " count={0} total={12} onQuery={onQuery} onClose={onClose} />);
    expect(container.querySelector('.search-count')).toBeNull();
    rerender(<HistorySearchBox query="abc" count={3} total={12} onQuery={onQuery} onClose={onClose} />);
    expect(container.querySelector('.search-count')?.textContent).toBe('3 of 12');
    const field = screen.getByLabelText('Search commits') as HTMLInputElement;
    expect(field.placeholder).toBe('Find a commit — message, author, hash or tag');
    fireEvent.change(field, { target: { value: 'abcd' } });
    expect(onQuery).toHaveBeenCalledWith('abcd');
    const windowKeys = vi.fn();
    window.addEventListener('keydown', windowKeys);
    fireEvent.keyDown(field, { key: 'Escape' });
    window.removeEventListener('keydown', windowKeys);
    expect(windowKeys).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText('Close search'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('lists the matches with their badges and selects on click', () => {
    const rows = [commit('a'.repeat(40), 'first', 'Ada Lovelace', [{ name: 'main', kind: 'head' }]), commit('b'.repeat(40), 'second', 'Bo')];
    const onSelect = vi.fn();
    const { container } = render(<HistorySearchResults rows={rows} selected={rows[1].id} onSelect={onSelect} />);
    const buttons = [...container.querySelectorAll('button.search-row')];
    expect(buttons.map((b) => b.classList.contains('selected'))).toEqual([false, true]);
    expect(buttons[0].querySelector('.ref.ref-head')?.textContent).toBe('main');
    expect(buttons[0].querySelector('.ref')?.getAttribute('title')).toBeNull();
    expect(buttons[0].querySelector('.author')?.textContent).toBe('Ada Lovelace');
    expect(buttons[0].querySelector('.hash')?.textContent).toBe('aaaaaaa');
    fireEvent.click(buttons[0]);
    expect(onSelect).toHaveBeenCalledWith(rows[0].id);
  });

  it('says when nothing matches', () => {
    render(<HistorySearchResults rows={[]} selected={null} onSelect={() => {}} />);
    expect(screen.getByText('Nothing matches.')).toBeTruthy();
  });
});

const diffOf = (path: string): FileDiffDto => ({ path, hunks: [], binary: false });

function compareView(extra: Partial<CompareViewProps> = {}) {
  const props: CompareViewProps = {
    from: 'main', to: 'HEAD', files: [], selected: null, diff: null, error: null, busy: false, suggestions: ['HEAD', 'main'],
    onFrom: vi.fn(), onTo: vi.fn(), onSwap: vi.fn(), onSelect: vi.fn(), onClose: vi.fn(), ...extra,
  };
  return { props, ...render(<CompareView {...props} />) };
}

describe('the comparison view', () => {
  const files = [
    { path: 'a.txt', status: 'modified', additions: 2, deletions: 1 },
    { path: 'src/b.txt', status: 'added', additions: 5, deletions: 0 },
  ];

  it.each([
    [{ error: 'revspec nope not found' }, 'Nothing to compare', 'revspec nope not found'],
    [{ busy: true }, 'Comparing…', null],
    [{}, 'No differences', 'These two revisions have identical trees.'],
  ])('with %j and no files shows %s', (extra, title, body) => {
    const { container } = compareView(extra);
    expect(container.querySelector('.compare-files .empty-title')?.textContent).toBe(title);
    expect(container.querySelector('.compare-files .empty-body')?.textContent ?? null).toBe(body);
  });

  it('totals the files and lines, lists them, and reports the gestures', () => {
    const { container, props } = compareView({ files, selected: 'src/b.txt' });
    expect(container.querySelector('.compare-stat')?.textContent).toBe('2 files +7 −1');
    const rows = [...container.querySelectorAll('.compare-files button.file')];
    expect(rows.map((r) => [r.getAttribute('title'), r.classList.contains('selected')])).toEqual([['a.txt', false], ['src/b.txt', true]]);
    fireEvent.click(rows[0]);
    expect(props.onSelect).toHaveBeenCalledWith('a.txt');
    fireEvent.change(screen.getByLabelText('Compare from'), { target: { value: 'v1' } });
    fireEvent.change(screen.getByLabelText('Compare to'), { target: { value: 'v2' } });
    fireEvent.click(screen.getByLabelText('Swap'));
    fireEvent.click(screen.getByText('Done'));
    expect([props.onFrom, props.onTo].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls[0][0])).toEqual(['v1', 'v2']);
    expect(props.onSwap).toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalled();
    expect([...container.querySelectorAll('#compare-revisions option')].map((o) => o.getAttribute('value'))).toEqual(['HEAD', 'main']);
    expect(screen.getByLabelText('Compare from').getAttribute('list')).toBe('compare-revisions');
  });

  it('counts one file without an s', () => {
    const { container } = compareView({ files: [files[0]] });
    expect(container.querySelector('.compare-stat')?.textContent).toBe('1 file +2 −1');
  });

  it.each([
    [{ selected: null, diff: null }, 'Pick a file to see what changed between them'],
    [{ selected: 'a.txt', diff: null }, 'Reading a.txt…'],
  ])('the diff panel with %j reads %s', (extra, text) => {
    compareView({ files, ...extra });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('draws the diff with the default options whatever the user chose elsewhere', () => {
    const { container } = compareView({ files, selected: 'a.txt', diff: diffOf('a.txt') });
    const view = container.querySelector('.diff-view') as HTMLElement;
    expect(JSON.parse(view.dataset.options as string)).toEqual({ mode: 'unified', wrap: false, ignoreWhitespace: false });
    expect(COMPARE_DIFF_OPTIONS.mode).toBe('unified');
  });
});

const runs: BlameRunDto[] = [
  { commit: 'c'.repeat(40), short: 'ccccccc', author: 'Ada King Lovelace', time: 1_700_000_000, summary: 'first', start: 1, end: 2, lines: ['one', ''] },
  { commit: 'd'.repeat(40), short: 'ddddddd', author: 'Bo', time: 1_700_000_000, summary: 'second', start: 3, end: 3, lines: ['three'] },
];
const touches: TouchDto[] = [
  { commit: 'c'.repeat(40), short: 'ccccccc', summary: '', author: 'Ada King Lovelace', time: 1_700_000_000, additions: 0, deletions: 2 },
  { commit: 'd'.repeat(40), short: 'ddddddd', summary: 'second', author: 'Bo', time: 1_700_000_000, additions: 3, deletions: 0 },
];

describe('blame and file history lists', () => {
  it('numbers the lines of each run, keeps blank lines, and selects the run commit', () => {
    const onSelect = vi.fn();
    const { container } = render(<BlameView runs={runs} onSelectCommit={onSelect} />);
    const lines = [...container.querySelectorAll('.blame-line')].map((l) => [l.querySelector('.n')?.textContent, l.querySelector('code')?.textContent]);
    expect(lines).toEqual([['1', 'one'], ['2', ' '], ['3', 'three']]);
    const who = container.querySelector('.blame-who') as HTMLElement;
    expect(who.title).toBe('first\nAda King Lovelace · ccccccc');
    expect(who.textContent).toContain('Ada L.');
    fireEvent.click(who);
    expect(onSelect).toHaveBeenCalledWith('c'.repeat(40));
  });

  it('lists the commits with their counts and marks the selected one', () => {
    const onSelect = vi.fn();
    const { container } = render(<FileHistoryView touches={touches} selected={'d'.repeat(40)} onSelectCommit={onSelect} />);
    const rows = [...container.querySelectorAll('button.past-row')];
    expect(rows.map((r) => r.classList.contains('selected'))).toEqual([false, true]);
    expect(rows[0].querySelector('.summary em')?.textContent).toBe('(no message)');
    expect([...rows].map((r) => [r.querySelector('.added')?.textContent, r.querySelector('.removed')?.textContent])).toEqual([['', '−2'], ['+3', '']]);
    fireEvent.click(rows[1]);
    expect(onSelect).toHaveBeenCalledWith('d'.repeat(40));
  });
});

function filePane(extra: Partial<CommitFilePaneProps> = {}) {
  const props: CommitFilePaneProps = {
    file: 'src/a.txt', face: 'diff', commitShort: 'abcdef1', selectedCommit: null, diff: null, diffError: null, blameRuns: null,
    fileHistory: null, paneError: null, diffOptions: { mode: 'split', wrap: true, ignoreWhitespace: false },
    onFace: vi.fn(), onClose: vi.fn(), onBlameCommit: vi.fn(), onHistoryCommit: vi.fn(), ...extra,
  };
  return { props, ...render(<CommitFilePane {...props} />) };
}

describe('the commit file pane', () => {
  it.each([
    [{}, 'Reading src/a.txt…', null],
    [{ diffError: 'bad tree' }, 'Could not read that diff', 'bad tree'],
    [{ face: 'blame' }, 'Blaming src/a.txt…', 'A blame is a diff per commit until every line is accounted for, so this takes longer on an old file than on a new one.'],
    [{ face: 'blame', blameRuns: [] }, 'Nothing to blame', 'This file is empty, or it is not in the working tree — a file deleted in this commit has no lines left to attribute.'],
    [{ face: 'blame', paneError: 'path not in HEAD' }, "Could not read that file's blame", 'path not in HEAD'],
    [{ face: 'history' }, 'Reading the history of src/a.txt…', null],
    [{ face: 'history', fileHistory: [] }, 'No commits found for this path', "A rename is the usual reason: the file's past is under the name it had then."],
    [{ face: 'history', paneError: 'boom' }, "Could not read that file's history", 'boom'],
  ] as [Partial<CommitFilePaneProps>, string, string | null][])('with %j shows %s', (extra, title, body) => {
    const { container } = filePane(extra);
    expect(container.querySelector('.diff-scroll .empty-title')?.textContent).toBe(title);
    expect(container.querySelector('.diff-scroll .empty-body')?.textContent ?? null).toBe(body);
  });

  it('shows the diff with the user options, the commit tag only on the Diff face, and the face picker', () => {
    const { container, props, rerender } = filePane({ diff: diffOf('src/a.txt') });
    expect(JSON.parse((container.querySelector('.diff-view') as HTMLElement).dataset.options as string)).toEqual(props.diffOptions);
    expect(container.querySelector('.diff-head .tag')?.textContent).toBe('abcdef1');
    const faces = () => [...container.querySelectorAll('.pane-pick button')].map((b) => [b.textContent, b.getAttribute('aria-pressed'), b.classList.contains('selected')]);
    expect(faces()).toEqual([['Diff', 'true', true], ['Blame', 'false', false], ['Commits', 'false', false]]);
    fireEvent.click(screen.getByText('Commits'));
    expect(props.onFace).toHaveBeenCalledWith('history');
    rerender(<CommitFilePane {...props} face="blame" blameRuns={runs} />);
    expect(container.querySelector('.diff-head .tag')).toBeNull();
    expect(container.querySelectorAll('.blame-run')).toHaveLength(2);
    fireEvent.click(screen.getByLabelText('Back to the graph'));
    expect(props.onClose).toHaveBeenCalled();
  });
});

// ------------------------------------------------------------ App wiring

async function controller() {
  const f = fakeApi({
    blame: () => runs,
    file_history: () => touches,
    compare_file: (a) => diffOf(String(a.file)),
    compare: () => [],
  });
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const c = new AppController({ api: f.api, session, push: () => {}, compareDelay: 0, root: document.createElement('html') });
  await c.openRepo('/r');
  await settle();
  return { f, c };
}

describe('the file pane and comparison in the App', () => {
  it('opens a file on a face, and a blamed commit closes the pane and becomes the selection', async () => {
    const { f, c } = await controller();
    openFileOn(c, 'a.txt', 'blame');
    await settle();
    expect(c.getState().filePane).toBe('blame');
    expect(c.getState().blameRuns).toEqual(runs);
    expect(f.calls.find((x) => x[0] === 'blame')?.[1]).toEqual({ path: '/r/', file: 'a.txt' });
    selectBlamedCommit(c, 'd'.repeat(40));
    expect(c.getState().openFile).toBeNull();
    expect(c.getState().selectedCommit).toBe('d'.repeat(40));
  });

  it('swaps the two sides', async () => {
    const { c } = await controller();
    c.startCompare('main', 'topic');
    swapCompare(c);
    expect([c.getState().compareFrom, c.getState().compareTo]).toEqual(['topic', 'main']);
  });
});
