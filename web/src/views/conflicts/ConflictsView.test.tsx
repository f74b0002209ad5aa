import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ConflictDto, ConflictStateDto, RegionDto } from '../../generated/commands';
import { fakeApi, settle, type Handler } from '../../test/fakeApi';
import { ConflictsView, type ConflictsViewProps } from './ConflictsView';

const file = (path: string, extra: Partial<ConflictDto> = {}): ConflictDto => ({
  path,
  kind: 'both changed it',
  hasBase: true,
  hasOurs: true,
  hasTheirs: true,
  exactName: true,
  ...extra,
});

const state = (operation: string, files: ConflictDto[], mergeMessage: string | null = null): ConflictStateDto => ({
  operation,
  oursLabel: 'your changes',
  theirsLabel: 'the incoming changes',
  files,
  mergeMessage,
});

const threeHunks: RegionDto[] = [
  { kind: 'settled', lines: ['start'] },
  { kind: 'hunk', ours: ['a'], theirs: ['b'], base: ['o'] },
  { kind: 'hunk', ours: ['c'], theirs: ['d'], base: null },
  { kind: 'settled', lines: ['mid'] },
  { kind: 'hunk', ours: ['e'], theirs: ['f'], base: null },
];

async function show(props: Partial<ConflictsViewProps> & { state: ConflictStateDto }, handlers: Record<string, Handler> = {}) {
  const fake = fakeApi({
    conflict_regions: () => threeHunks,
    conflict_side: (a) => `${a.side} text`,
    ...handlers,
  });
  const callbacks = {
    onResolve: vi.fn(),
    onResolveRegions: vi.fn(),
    onAbort: vi.fn(),
    onFinish: vi.fn(),
  };
  const utils = render(<ConflictsView repoPath="/r/" busy={false} api={fake.api} {...callbacks} {...props} />);
  await act(() => settle());
  return { ...utils, ...callbacks, fake };
}

const pick = (hunk: HTMLElement, name: string) => fireEvent.click(within(hunk).getByRole('button', { name }));
const hunks = () => Array.from(document.querySelectorAll<HTMLElement>('.region.hunk'));

describe('the conflicts view', () => {
  it('lists the files, selects the first and shows its disagreements', async () => {
    const { fake } = await show({ state: state('merge', [file('a.txt'), file('b.txt')]) });
    expect(document.querySelector('.conflict-list .panel-head')?.textContent).toBe('Conflicts · merge2');
    expect(document.querySelector('.conflict-row.active')?.textContent).toContain('a.txt');
    expect(fake.calls.filter((c) => c[0] === 'conflict_regions')).toEqual([['conflict_regions', { path: '/r/', file: 'a.txt' }]]);
    expect(screen.getByRole('button', { name: 'By disagreement' }).getAttribute('aria-pressed')).toBe('true');
    expect(hunks()).toHaveLength(3);

    fireEvent.click(screen.getByText('b.txt'));
    await act(() => settle());
    expect(fake.calls[fake.calls.length - 1]).toEqual(['conflict_regions', { path: '/r/', file: 'b.txt' }]);
  });

  it('resolves a file only once every disagreement is decided, with the assembled text', async () => {
    const { onResolveRegions } = await show({ state: state('merge', [file('a.txt')]) });
    const resolve = screen.getByRole('button', { name: 'Resolve this file' }) as HTMLButtonElement;
    const [one, two, three] = hunks();
    pick(one, 'your changes');
    pick(two, 'the incoming changes');
    expect(document.querySelector('.regions-left')?.textContent).toBe('1 of 3 still to decide');
    expect(resolve.disabled).toBe(true);
    expect(resolve.title).toBe('Every disagreement has to be decided first');

    pick(three, 'Both');
    pick(three, 'Both');
    expect(three.querySelector('.region-state')?.textContent).toBe('Not decided');
    pick(three, 'Both, other way');
    expect(three.querySelector('.region-state')?.textContent).toBe('Taking both, other way round');
    expect(document.querySelector('.regions-left')?.textContent).toBe('All 3 decided');
    expect(resolve.disabled).toBe(false);
    expect(resolve.title).toBe('Write the file and mark it resolved');
    fireEvent.click(resolve);
    expect(onResolveRegions).toHaveBeenCalledWith(file('a.txt'), 'start\na\nd\nmid\nf\ne\n');
  });

  it('takes a disagreement as the user rewrote it', async () => {
    const { onResolveRegions } = await show({ state: state('merge', [file('a.txt')]) });
    const [one, two, three] = hunks();
    pick(one, 'your changes');
    pick(two, 'the incoming changes');
    pick(three, 'Edit');
    const edit = within(three).getByRole('textbox', { name: 'Your version of this part' }) as HTMLTextAreaElement;
    expect(edit.value).toBe('e\nf');
    expect(three.querySelectorAll('.region-side.dropped')).toHaveLength(2);
    fireEvent.change(edit, { target: { value: 'e and f, joined' } });
    expect(three.querySelector('.region-state')?.textContent).toBe('Taking your own version');
    fireEvent.click(screen.getByRole('button', { name: 'Resolve this file' }));
    expect(onResolveRegions).toHaveBeenCalledWith(file('a.txt'), 'start\na\nd\nmid\ne and f, joined\n');
  });

  it('strikes through the side a choice leaves out, and shows the ancestor on request', async () => {
    await show({ state: state('merge', [file('a.txt')]) });
    const [one, two] = hunks();
    const struck = (h: HTMLElement) => ['ours', 'theirs'].filter((s) => h.querySelector(`.region-side.${s}`)?.classList.contains('dropped'));
    pick(one, 'the incoming changes');
    expect(struck(one)).toEqual(['ours']);
    pick(one, 'your changes');
    expect(struck(one)).toEqual(['theirs']);
    pick(one, 'Both, other way');
    expect(struck(one)).toEqual([]);

    expect(within(two).queryByRole('button', { name: 'Before either' })).toBeNull();
    pick(one, 'Before either');
    expect(one.querySelector('.region-side.base')?.textContent).toBe('before either changeo');
  });

  it('shows the whole files when the file has no regions, or their read failed', async () => {
    for (const handler of [() => null, () => Promise.reject('not text')]) {
      const st = state('merge', [file('gone.txt', { kind: 'deleted here, changed there', hasOurs: false, hasBase: false })]);
      const { onResolve, unmount } = await show({ state: st }, { conflict_regions: handler });
      expect(screen.queryByRole('group', { name: 'Conflict view' })).toBeNull();
      const sides = Array.from(document.querySelectorAll('.conflict-side'));
      expect(sides.map((s) => s.querySelector('.side-title')?.textContent)).toEqual([
        'your changes',
        'before either change',
        'the incoming changes',
      ]);
      expect(sides.map((s) => s.querySelector('.conflict-side-body')?.textContent)).toEqual([
        'Does not exist on this side.',
        'Does not exist on this side.',
        'theirs text',
      ]);
      expect(document.querySelectorAll('.side-take')).toHaveLength(1);
      fireEvent.click(screen.getByRole('button', { name: 'Take this' }));
      expect(onResolve).toHaveBeenLastCalledWith(st.files[0], 'theirs');
      fireEvent.click(screen.getByRole('button', { name: 'Mark resolved' }));
      expect(onResolve).toHaveBeenLastCalledWith(st.files[0], 'worktree');
      unmount();
    }
  });

  it('shows a side without a text form as a binary file', async () => {
    await show({ state: state('merge', [file('img.png')]) }, { conflict_regions: () => null, conflict_side: (a) => (a.side === 'base' ? 'base' : null) });
    expect(Array.from(document.querySelectorAll('.conflict-side-body')).map((b) => b.textContent)).toEqual(['Binary file.', 'base', 'Binary file.']);
  });
});

describe('a file whose name cannot be given back', () => {
  it('says to resolve it in a terminal and offers nothing that would name it', async () => {
    const { fake } = await show({ state: state('merge', [file('caf\ufffd.txt', { exactName: false }), file('b.txt')]) });
    expect(screen.getByText('Resolve this file in a terminal')).toBeTruthy();
    expect(fake.calls.filter((c) => c[0] === 'conflict_regions' || c[0] === 'conflict_side')).toEqual([]);
    expect(screen.queryByRole('button', { name: 'Mark resolved' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Take this' })).toBeNull();
    expect(screen.queryByRole('group', { name: 'Conflict view' })).toBeNull();

    // Another file of the list resolves as usual.
    fireEvent.click(screen.getByText('b.txt'));
    await act(() => settle());
    expect(screen.queryByText('Resolve this file in a terminal')).toBeNull();
    expect(fake.calls.filter((c) => c[0] === 'conflict_regions')).toEqual([['conflict_regions', { path: '/r/', file: 'b.txt' }]]);
  });
});

describe('ending the operation', () => {
  it('aborts only after the abort is confirmed', async () => {
    for (const files of [[file('a.txt')], []]) {
      const { onAbort, unmount } = await show({ state: state('cherry-pick', files) });
      fireEvent.click(screen.getByRole('button', { name: 'Abort cherry-pick' }));
      expect(onAbort).not.toHaveBeenCalled();
      const dialog = screen.getByRole('dialog', { name: 'Abort the cherry-pick?' });
      fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(onAbort).not.toHaveBeenCalled();

      fireEvent.click(screen.getByRole('button', { name: 'Abort cherry-pick' }));
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Abort cherry-pick' }));
      expect(onAbort).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();
      unmount();
    }
  });

  it('offers no abort while no operation is in progress', async () => {
    await show({ state: state('none', [file('a.txt')]) });
    expect(document.querySelector('.conflict-list .panel-head')?.textContent).toBe('Conflicts · none1');
    expect(screen.queryByRole('button', { name: /^Abort/ })).toBeNull();
  });

  it.each([
    ['merge', false, 'Write a message to finish the merge.', ['Abort merge', 'Commit the merge']],
    ['apply-patch', true, 'Carry on with the rest of the series.', ['Abort apply-patch', 'Skip this patch', 'Continue']],
    ['rebase', false, 'Continue the operation from your terminal, or abort it here.', ['Abort rebase']],
  ])('with no file left, a %s offers its own buttons', async (operation, patching, body, buttons) => {
    const extra = patching ? { onContinue: vi.fn(), onSkip: vi.fn() } : {};
    const { onFinish } = await show({ state: state(operation, []), ...extra });
    expect(document.querySelector('.panel-head')?.textContent).toBe(operation);
    expect(screen.getByText('Everything is resolved')).toBeTruthy();
    expect(screen.getByText(body)).toBeTruthy();
    expect(Array.from(document.querySelectorAll('.conflict-actions button')).map((b) => b.textContent)).toEqual(buttons);
    if (operation === 'merge') {
      fireEvent.click(screen.getByRole('button', { name: 'Commit the merge' }));
      expect(onFinish).toHaveBeenCalled();
    }
  });

  it("offers the message git prepared for the merge, to edit, and commits with it", async () => {
    const prepared = 'Merge branch side, reviewed by Kim\n\n# Conflicts:\n#\tf.txt\n';
    const { onFinish, unmount } = await show({ state: state('merge', [], prepared) });
    const box = screen.getByRole('textbox', { name: 'Merge message' }) as HTMLTextAreaElement;
    expect(box.value).toBe(prepared);
    fireEvent.click(screen.getByRole('button', { name: 'Commit the merge' }));
    expect(onFinish).toHaveBeenLastCalledWith(prepared);

    fireEvent.change(box, { target: { value: 'Merge side\n\nKept both parsers.\n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Commit the merge' }));
    expect(onFinish).toHaveBeenLastCalledWith('Merge side\n\nKept both parsers.\n');

    // A blank message commits nothing.
    fireEvent.change(box, { target: { value: '  \n' } });
    const commit = screen.getByRole('button', { name: 'Commit the merge' }) as HTMLButtonElement;
    expect(commit.disabled).toBe(true);
    unmount();

    // Without a prepared message, the plain one.
    const plain = await show({ state: state('merge', []) });
    expect((screen.getByRole('textbox', { name: 'Merge message' }) as HTMLTextAreaElement).value).toBe('Merge');
    fireEvent.click(screen.getByRole('button', { name: 'Commit the merge' }));
    expect(plain.onFinish).toHaveBeenLastCalledWith('Merge');
  });

  it('disables every button while busy', async () => {
    await show({ state: state('apply-patch', []), busy: true, onContinue: vi.fn(), onSkip: vi.fn() });
    const buttons = Array.from(document.querySelectorAll<HTMLButtonElement>('.conflict-actions button'));
    expect(buttons.length).toBe(3);
    expect(buttons.every((b) => b.disabled)).toBe(true);
  });
});
