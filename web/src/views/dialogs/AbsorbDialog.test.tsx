import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { AbsorbPlanDto } from '../../generated/commands';
import { AbsorbDialog } from './AbsorbDialog';

const hunk = (path: string, added: number, removed: number) => ({ path, header: '@@ -1 +1 @@', added, removed });
const target = (c: string, summary: string, hunks: ReturnType<typeof hunk>[]) => ({ commit: c.repeat(40), short: c.repeat(7), summary, hunks });

function show(plan: AbsorbPlanDto, busy = false) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(<AbsorbDialog plan={plan} busy={busy} onConfirm={onConfirm} onCancel={onCancel} />);
  return { onConfirm, onCancel };
}
const write = () => screen.getByRole('button', { name: /^Write/ }) as HTMLButtonElement;

describe('the absorb dialog', () => {
  it('says which changes go into which commits', () => {
    const { onConfirm } = show({
      targets: [target('a', 'first', [hunk('src/a.ts', 2, 1)]), target('b', 'second', [hunk('b.ts', 0, 3), hunk('c.ts', 1, 0)])],
      unplaced: [],
    });
    expect(document.querySelector('.dialog-body')?.textContent).toBe(
      '3 changes into 2 commits, as fixup! commits on top. Nothing is rewritten until you fold them in.',
    );
    expect(document.querySelector('.dialog-body code')?.textContent).toBe('fixup!');
    expect(Array.from(document.querySelectorAll('.absorb-target')).map((t) => t.querySelector('.absorb-head')?.textContent)).toEqual([
      'aaaaaaafirst',
      'bbbbbbbsecond',
    ]);
    expect(Array.from(document.querySelectorAll('.absorb-hunk')).map((h) => h.textContent)).toEqual([
      'src/a.ts+2−1',
      'b.ts+0−3',
      'c.ts+1−0',
    ]);
    expect(document.querySelector('.absorb-aside')).toBeNull();
    expect(write().textContent).toBe('Write 2 fixups');
    fireEvent.click(write());
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('reads in the singular for one change into one commit', () => {
    show({ targets: [target('a', 'only', [hunk('a', 1, 1)])], unplaced: [] });
    expect(document.querySelector('.dialog-body')?.textContent).toMatch(/^1 change into 1 commit, as/);
    expect(write().textContent).toBe('Write 1 fixup');
  });

  it('lists what it leaves alone, and writes nothing when no commit takes anything', () => {
    show({
      targets: [],
      unplaced: [
        { path: 'new.txt', header: '@@ -0,0 +1 @@', reason: 'nothing next to it to attribute it to' },
        { path: 'mixed.txt', header: '@@ -3 +3 @@', reason: 'it touches lines of two commits' },
      ],
    });
    expect(screen.getByText('Nothing here belongs to a commit on this branch.')).toBeTruthy();
    expect(screen.getByText('Left alone — these need you to decide:')).toBeTruthy();
    expect(Array.from(document.querySelectorAll('.absorb-reason')).map((r) => r.textContent)).toEqual([
      'nothing next to it to attribute it to',
      'it touches lines of two commits',
    ]);
    expect(write().textContent).toBe('Write 0 fixups');
    expect(write().disabled).toBe(true);
  });

  it('cannot write while busy; Cancel closes', () => {
    const { onCancel } = show({ targets: [target('a', 'x', [hunk('a', 1, 0)])], unplaced: [] }, true);
    expect(write().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalled();
  });
});
