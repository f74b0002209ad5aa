import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { RewriteStepDto } from '../../generated/commands';
import { RewriteDialog } from './RewriteDialog';

const id = (c: string) => c.repeat(40);
const plan: RewriteStepDto[] = [
  { verb: 'pick', commit: id('a'), short: 'aaaaaaa', summary: 'one', author: 'Ada', message: 'one\n' },
  {
    verb: 'pick',
    commit: id('b'),
    short: 'bbbbbbb',
    summary: 'two',
    author: 'Ada',
    message: 'two\n\nWhy it changed,\nover two lines.\n\nSigned-off-by: Ada <ada@example.com>\n',
  },
  { verb: 'pick', commit: id('c'), short: 'ccccccc', summary: 'three', author: 'Bob', message: 'three\n' },
];

function show(busy = false) {
  const onApply = vi.fn();
  const onCancel = vi.fn();
  render(<RewriteDialog steps={plan} busy={busy} onApply={onApply} onCancel={onCancel} />);
  return { onApply, onCancel };
}

const verbBox = (short: string) => screen.getByRole('combobox', { name: `What to do with ${short}` });
const setVerb = (short: string, verb: string) => fireEvent.change(verbBox(short), { target: { value: verb } });
const applyButton = () => screen.getByRole('button', { name: /^Rewrite to/ }) as HTMLButtonElement;
const order = () => Array.from(document.querySelectorAll('.rewrite-step .sha')).map((e) => e.textContent);

describe('the rewrite dialog', () => {
  it('opens with every commit kept, oldest first', () => {
    show();
    expect(order()).toEqual(['aaaaaaa', 'bbbbbbb', 'ccccccc']);
    expect(Array.from(document.querySelectorAll<HTMLSelectElement>('.rewrite-verb')).map((s) => s.selectedOptions[0].textContent)).toEqual([
      'Keep',
      'Keep',
      'Keep',
    ]);
    expect(applyButton().textContent).toBe('Rewrite to 3 commits');
    expect(verbBox('aaaaaaa').title).toBe('replay it unchanged');
  });

  it.each([
    [[['bbbbbbb', 'fixup']], 'Rewrite to 2 commits', false],
    [[['bbbbbbb', 'squash'], ['ccccccc', 'fixup']], 'Rewrite to 1 commit', false],
    [[['aaaaaaa', 'drop'], ['bbbbbbb', 'drop'], ['ccccccc', 'drop']], 'Rewrite to 0 commits', false],
    [[['aaaaaaa', 'squash']], 'Rewrite to 2 commits', true],
  ])('counts what is left after %j', (edits, label, blocked) => {
    show();
    for (const [short, verb] of edits) setVerb(short, verb);
    expect(applyButton().textContent).toBe(label);
    expect(applyButton().disabled).toBe(blocked);
    expect(!!screen.queryByText('The first commit has nothing above it to fold into.')).toBe(blocked);
  });

  it('moving a folding first row down clears the warning; the ends cannot move further', () => {
    show();
    const ups = screen.getAllByRole('button', { name: 'Move up' }) as HTMLButtonElement[];
    const downs = screen.getAllByRole('button', { name: 'Move down' }) as HTMLButtonElement[];
    expect(ups[0].disabled).toBe(true);
    expect(downs[2].disabled).toBe(true);
    setVerb('aaaaaaa', 'squash');
    fireEvent.click(downs[0]);
    expect(order()).toEqual(['bbbbbbb', 'aaaaaaa', 'ccccccc']);
    expect(screen.queryByText('The first commit has nothing above it to fold into.')).toBeNull();
    expect(applyButton().disabled).toBe(false);
  });

  it('a reword of the middle commit starts from its whole message and, unedited, keeps it', () => {
    const { onApply } = show();
    setVerb('bbbbbbb', 'reword');
    const field = screen.getByRole('textbox', { name: 'Message of bbbbbbb' }) as HTMLTextAreaElement;
    expect(field.tagName).toBe('TEXTAREA');
    expect(field.value).toBe('two\n\nWhy it changed,\nover two lines.\n\nSigned-off-by: Ada <ada@example.com>');
    expect(document.activeElement).toBe(field);
    fireEvent.click(applyButton());
    expect(onApply).toHaveBeenCalledWith([
      { verb: 'pick', commit: id('a'), message: null },
      { verb: 'reword', commit: id('b'), message: null },
      { verb: 'pick', commit: id('c'), message: null },
    ]);
  });

  it('an edited reword sends the new message with its body and trailers', () => {
    const { onApply } = show();
    setVerb('bbbbbbb', 'reword');
    const field = screen.getByRole('textbox', { name: 'Message of bbbbbbb' }) as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: field.value.replace(/^two/, 'two, said better') } });
    fireEvent.click(applyButton());
    expect(onApply.mock.calls[0][0][1]).toEqual({
      verb: 'reword',
      commit: id('b'),
      message: 'two, said better\n\nWhy it changed,\nover two lines.\n\nSigned-off-by: Ada <ada@example.com>\n',
    });
  });

  it('cannot rewrite while a reword field is blank', () => {
    show();
    setVerb('ccccccc', 'reword');
    fireEvent.change(screen.getByRole('textbox', { name: 'Message of ccccccc' }), { target: { value: '  \n ' } });
    expect(applyButton().disabled).toBe(true);
    setVerb('ccccccc', 'pick');
    expect(applyButton().disabled).toBe(false);
  });

  it('a message typed before switching back to Keep travels with the pick', () => {
    const { onApply } = show();
    setVerb('aaaaaaa', 'reword');
    fireEvent.change(screen.getByRole('textbox', { name: 'Message of aaaaaaa' }), { target: { value: 'first' } });
    setVerb('aaaaaaa', 'pick');
    setVerb('aaaaaaa', 'reword');
    expect((screen.getByRole('textbox', { name: 'Message of aaaaaaa' }) as HTMLTextAreaElement).value).toBe('first');
    setVerb('aaaaaaa', 'pick');
    fireEvent.click(applyButton());
    expect(onApply.mock.calls[0][0][0]).toEqual({ verb: 'pick', commit: id('a'), message: 'first\n' });
  });

  it('is disabled while busy, and Cancel closes it', () => {
    const { onCancel, onApply } = show(true);
    expect(applyButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalled();
    expect(onApply).not.toHaveBeenCalled();
  });
});
