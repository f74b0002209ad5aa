import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { BranchDto } from '../../generated/commands';
import { FinishedDialog } from './FinishedDialog';

const branch = (name: string, state: string, landedIn: string | null = null, parent: string | null = 'main'): BranchDto => ({
  name,
  tip: 'f'.repeat(40),
  parent,
  commitsAhead: 0,
  rebaseFrom: null,
  state,
  isTrunk: false,
  landedIn,
});
const branches = [
  branch('fix/a', 'landed'),
  branch('feat/b', 'squashed', '89abcdef0123456789abcdef0123456789abcdef'),
  branch('feat/c', 'squashed', null, 'feat/b'),
];

function show(busy = false) {
  const onConfirm = vi.fn();
  const onClose = vi.fn();
  render(<FinishedDialog branches={branches} busy={busy} onConfirm={onConfirm} onClose={onClose} />);
  return { onConfirm, onClose };
}
const untick = (name: string) => fireEvent.click(screen.getByRole('checkbox', { name }));
const button = () => document.querySelector('.dialog-actions .button-danger') as HTMLButtonElement;
const note = () => document.querySelector('.dialog-note')?.textContent ?? null;

describe('the finished-branch clean-up', () => {
  it('lists every finished branch with how it landed', () => {
    show();
    expect(Array.from(document.querySelectorAll('.finished-name')).map((n) => n.textContent)).toEqual(['fix/a', 'feat/b', 'feat/c']);
    const tags = Array.from(document.querySelectorAll('.finished-list .tag'));
    expect(tags.map((t) => [t.textContent, t.getAttribute('title'), t.classList.contains('tag-quiet')])).toEqual([
      ['merged', null, true],
      ['squashed', 'Its change is commit 89abcde on the trunk', false],
      ['squashed', 'Found by matching the change, not the history', false],
    ]);
    expect(button().textContent).toBe('Delete 3 branches');
  });

  it('words the squash note by how many squashed branches are ticked', () => {
    show();
    expect(note()).toBe(
      "2 are squash-merged, so git itself would refuse to delete them — their commits are nowhere in the trunk's history, only their changes are. Velmor matched the changes, which is how it knows.",
    );
    untick('feat/c');
    expect(note()).toMatch(/^One is squash-merged, so git itself would refuse to delete it — /);
    untick('feat/b');
    expect(note()).toBeNull();
    expect(button().textContent).toBe('Delete 1 branch');
  });

  it('confirms the ticked branches in list order, and nothing when none is ticked', () => {
    const { onConfirm } = show();
    untick('feat/b');
    fireEvent.click(button());
    expect(onConfirm).toHaveBeenCalledWith([branches[0], branches[2]]);
    untick('fix/a');
    untick('feat/c');
    expect(button().textContent).toBe('Delete 0 branches');
    expect(button().disabled).toBe(true);
    untick('feat/c');
    expect(button().disabled).toBe(false);
  });

  it('cannot delete while busy; Cancel closes', () => {
    const { onClose } = show(true);
    expect(button().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalled();
  });
});
