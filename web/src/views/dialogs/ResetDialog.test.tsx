import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { ResetDialog } from './ResetDialog';

const rev = '0123456789abcdef0123456789abcdef01234567';

function show(props: { branch?: string; changed?: number; busy?: boolean } = {}) {
  const onReset = vi.fn();
  const onClose = vi.fn();
  render(
    <ResetDialog branch={props.branch ?? 'feature'} rev={rev} busy={props.busy ?? false} changed={props.changed ?? 0} onReset={onReset} onClose={onClose} />,
  );
  return { onReset, onClose };
}
const confirm = () => document.querySelector('.dialog-actions button:last-child') as HTMLButtonElement;

describe('the reset dialog', () => {
  it('names the branch and the commit, and starts on keeping the work as changes', () => {
    show({ branch: 'HEAD' });
    expect(document.querySelector('.dialog-body')?.textContent).toMatch(/^HEAD will point at 01234567\. The commits after it/);
    expect(Array.from(document.querySelectorAll('.choice .choice-label')).map((l) => l.textContent)).toEqual([
      'Keep it staged',
      'Keep it as changes',
      'Throw it away',
    ]);
    expect((screen.getByRole('radio', { name: /Keep it as changes/ }) as HTMLInputElement).checked).toBe(true);
    expect(document.querySelector('.choice.on .choice-label')?.textContent).toBe('Keep it as changes');
    expect(document.querySelector('.choice-danger .choice-label')?.textContent).toBe('Throw it away');
    expect(confirm().textContent).toBe('Reset');
  });

  it.each([
    ['Keep it staged', 'soft', 'Reset', 'button-primary'],
    ['Keep it as changes', 'mixed', 'Reset', 'button-primary'],
    ['Throw it away', 'hard', 'Reset and discard', 'button-danger'],
  ])('"%s" resets %s', (label, mode, button, style) => {
    const { onReset, onClose } = show();
    fireEvent.click(screen.getByRole('radio', { name: new RegExp(label) }));
    expect(confirm().textContent).toBe(button);
    expect(confirm().classList.contains(style)).toBe(true);
    fireEvent.click(confirm());
    expect(onReset).toHaveBeenCalledWith(mode);
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [0, null],
    [1, 'It also wipes the uncommitted changes in 1 file — they are in no commit, so nothing can bring them back.'],
    [5, 'It also wipes the uncommitted changes in 5 files — they are in no commit, so nothing can bring them back.'],
  ])('a hard reset over %i changed files says what it wipes', (changed, text) => {
    show({ changed });
    expect(document.querySelector('.reset-wipe')).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /Throw it away/ }));
    expect(document.querySelector('.reset-wipe')?.textContent ?? null).toBe(text);
    fireEvent.click(screen.getByRole('radio', { name: /Keep it staged/ }));
    expect(document.querySelector('.reset-wipe')).toBeNull();
  });

  it('cannot reset while busy', () => {
    const { onReset } = show({ busy: true });
    expect(confirm().disabled).toBe(true);
    fireEvent.click(confirm());
    expect(onReset).not.toHaveBeenCalled();
  });
});
