import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { deferred } from '../../test/fakeApi';
import type { IdentityDto, StatusEntry } from '../../api';
import { ChangesPanel, type ChangesPanelProps } from './ChangesPanel';

const entry = (path: string, staged: string | null, unstaged: string | null): StatusEntry => ({
  path, staged, unstaged, conflicted: staged === 'conflicted' || unstaged === 'conflicted',
});
const ada: IdentityDto = { name: 'Ada', email: 'ada@example.com', source: 'inherited' } as IdentityDto;

function setup(over: Partial<ChangesPanelProps> = {}) {
  const props: ChangesPanelProps = {
    entries: [entry('src/both.ts', 'modified', 'modified'), entry('new.txt', null, 'untracked'), entry('gone.md', 'deleted', null)],
    selection: null,
    onSelect: vi.fn(),
    onStage: vi.fn(),
    onUnstage: vi.fn(),
    onDiscard: vi.fn(),
    onCommit: vi.fn(() => true),
    onMenu: vi.fn(),
    identity: ada,
    headMessage: { summary: 'Last subject', body: 'Last body' },
    signing: 'none',
    onFixIdentity: vi.fn(),
    busy: false,
    ...over,
  };
  const r = render(<ChangesPanel {...props} />);
  return { ...r, props, rerender: (o: Partial<ChangesPanelProps>) => r.rerender(<ChangesPanel {...props} {...o} />) };
}

const subject = () => screen.getByLabelText('Commit subject') as HTMLInputElement;
const body = () => screen.getByLabelText('Commit body') as HTMLTextAreaElement;
const submit = () => document.querySelector('.commit-submit') as HTMLButtonElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

describe('ChangesPanel lists', () => {
  it('lists a file changed on both sides under both heads, each row for its own side', () => {
    const { container, props } = setup({ selection: { file: 'src/both.ts', staged: false } });
    const rows = [...container.querySelectorAll('.file-row')];
    expect(rows.map((r) => `${r.querySelector('.mark')!.textContent} ${r.querySelector('.path')!.textContent}`)).toEqual([
      'M src/both.ts', 'D gone.md', 'M src/both.ts', '? new.txt',
    ]);
    expect(rows.map((r) => r.classList.contains('active'))).toEqual([false, false, true, false]);
    expect(container.querySelector('.panel-head .num')!.textContent).toBe('2');
    expect(container.querySelector('.group-label')!.textContent).toBe('Changes2');
    fireEvent.click(rows[0].querySelector('.file-open')!);
    expect(props.onSelect).toHaveBeenLastCalledWith({ file: 'src/both.ts', staged: true });
    fireEvent.click(screen.getByRole('button', { name: 'Unstage gone.md' }));
    expect(props.onUnstage).toHaveBeenCalledWith('gone.md');
    fireEvent.click(screen.getByRole('button', { name: 'Stage new.txt' }));
    expect(props.onStage).toHaveBeenCalledWith('new.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Discard changes to new.txt' }));
    expect(props.onDiscard).toHaveBeenCalledWith('new.txt');
    // Staged rows have no discard button; the minus sign is U+2212.
    expect(rows[1].querySelector('.discard')).toBeNull();
    expect(rows[1].querySelector('.file-action')!.textContent).toBe('\u2212');
    fireEvent.contextMenu(rows[3]);
    expect(props.onMenu).toHaveBeenCalledWith(expect.anything(), { kind: 'file', path: 'new.txt', where: 'unstaged' });
  });

  it('says when a side is empty, and counts the conflicted files', () => {
    const { container } = setup({ entries: [entry('a.txt', null, 'conflicted')] });
    expect(container.querySelector('.conflict-note')!.textContent).toBe('1 file in conflict — resolve before committing.');
    expect(screen.getByText('Nothing staged.')).toBeTruthy();
    expect(container.querySelector('.file-row')!.classList.contains('conflict')).toBe(true);
    setup({ entries: [entry('a.txt', 'added', null)] });
    expect(screen.getByText('Working tree clean.')).toBeTruthy();
  });

  it('disables the row actions while busy but not the file buttons', () => {
    const { container } = setup({ busy: true });
    expect([...container.querySelectorAll<HTMLButtonElement>('.file-action')].every((b) => b.disabled)).toBe(true);
    expect([...container.querySelectorAll<HTMLButtonElement>('.file-open')].some((b) => b.disabled)).toBe(false);
  });
});

describe('CommitBox', () => {
  it('sends the trimmed message with Enter and empties the fields once the commit is written', async () => {
    const { props } = setup();
    type(subject(), '  Fix the parser  ');
    type(body(), '\n\n');
    await act(async () => {
      fireEvent.submit(subject().form!);
    });
    expect(props.onCommit).toHaveBeenCalledWith('Fix the parser', { amend: false });
    expect(subject().value).toBe('');
  });

  it('keeps the subject and body when the commit is refused', async () => {
    const answer = deferred<boolean>();
    const onCommit = vi.fn(() => answer.promise);
    setup({ onCommit });
    type(subject(), 'Add the thing');
    type(body(), 'Because it was missing.');
    fireEvent.keyDown(body(), { key: 'Enter', ctrlKey: true });
    expect(onCommit).toHaveBeenCalledWith('Add the thing\n\nBecause it was missing.', { amend: false });
    expect(submit().disabled).toBe(true); // no second send while the first runs
    await act(async () => answer.resolve(false));
    expect(subject().value).toBe('Add the thing');
    expect(body().value).toBe('Because it was missing.');
    expect(submit().disabled).toBe(false);
  });

  it('keeps text typed while the commit ran', async () => {
    const answer = deferred<boolean>();
    setup({ onCommit: () => answer.promise });
    type(subject(), 'First');
    fireEvent.keyDown(subject(), { key: 'Enter', ctrlKey: true });
    type(subject(), 'Second');
    await act(async () => answer.resolve(true));
    expect(subject().value).toBe('Second');
  });

  it('adds the sign-off trailer only with a complete identity', async () => {
    const { props, rerender } = setup();
    fireEvent.click(screen.getByLabelText('Sign off'));
    type(subject(), 'Subject');
    await act(async () => void fireEvent.click(submit()));
    expect(props.onCommit).toHaveBeenLastCalledWith('Subject\n\nSigned-off-by: Ada <ada@example.com>', { amend: false });
    rerender({ identity: { name: 'Ada', email: null, source: 'local' } as unknown as IdentityDto });
    const box = screen.getByLabelText('Sign off') as HTMLInputElement;
    expect(box.checked).toBe(false);
    expect(box.disabled).toBe(true);
    type(subject(), 'Again');
    await act(async () => void fireEvent.click(submit()));
    expect(props.onCommit).toHaveBeenLastCalledWith('Again', { amend: false });
  });

  it('fills and empties the fields with the amend switch, never replacing typed text', () => {
    const { props } = setup({ entries: [] });
    expect(submit().disabled).toBe(true);
    expect(submit().textContent).toBe('Commit');
    const amend = screen.getByLabelText('Amend') as HTMLInputElement;
    fireEvent.click(amend);
    expect([subject().value, body().value]).toEqual(['Last subject', 'Last body']);
    expect(submit().textContent).toBe('Amend');
    expect(submit().disabled).toBe(false);
    expect(subject().placeholder).toBe('Amended subject');
    fireEvent.click(amend);
    expect([subject().value, body().value]).toEqual(['', '']);
    type(subject(), 'mine');
    fireEvent.click(amend);
    fireEvent.click(amend);
    expect(subject().value).toBe('mine');
    expect(props.onCommit).not.toHaveBeenCalled();
  });

  it('disables Amend without a HEAD commit and explains a disabled commit', () => {
    setup({ headMessage: null, entries: [] });
    expect((screen.getByLabelText('Amend') as HTMLInputElement).disabled).toBe(true);
    expect(submit().closest('.tooltip-host')!.getAttribute('class')).toBe('tooltip-host');
    expect(submit().parentElement!.getAttribute('aria-label')).toBe('A commit needs a summary');
    type(subject(), 'x');
    expect(submit().parentElement!.getAttribute('aria-label')).toBe('Stage something first');
  });

  it('marks a long subject and counts it', () => {
    const { container } = setup();
    expect(subject().maxLength).toBe(200);
    type(subject(), 'x'.repeat(51));
    expect(subject().className).toBe('subject long');
    expect(container.querySelector('.counter')!.textContent).toBe('51');
    type(subject(), 'x'.repeat(73));
    expect(subject().className).toBe('subject over');
    expect(container.querySelector('.counter')!.className).toBe('counter over');
    type(subject(), 'x'.repeat(250));
    expect(subject().value).toHaveLength(200);
  });

  it.each([
    { signing: 'none', text: null, cls: null },
    { signing: 'openpgp', text: 'signed', cls: 'signing-note' },
    { signing: 'ssh', text: 'signed', cls: 'signing-note' },
    { signing: 'x509', text: 'cannot sign', cls: 'signing-note cannot' },
  ])('shows the signing note for $signing', ({ signing, text, cls }) => {
    const { container } = setup({ signing });
    const note = container.querySelector('.signing-note');
    expect(note?.textContent ?? null).toBe(text);
    expect(note?.className ?? null).toBe(cls);
  });

  it.each([
    { identity: { name: null, email: null, source: 'unset' }, text: 'No name or email set — committing will fail. Set one.' },
    { identity: { name: 'Ada', email: 'ada@example.com', source: 'local' }, text: 'Adathis repo' },
    { identity: { name: null, email: 'ada@example.com', source: 'inherited' }, text: 'ada@example.comglobal' },
    { identity: { name: 'Ada', email: null, source: 'inherited' }, text: null },
  ])('shows the identity line for $identity.source', ({ identity, text }) => {
    const { container, props } = setup({ identity: identity as unknown as IdentityDto });
    const line = container.querySelector('.identity');
    expect(line?.textContent ?? null).toBe(text);
    if (line) {
      fireEvent.click(line);
      expect(props.onFixIdentity).toHaveBeenCalled();
    }
  });
});
