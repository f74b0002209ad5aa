import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { deferred, fakeApi, settle, type Handler } from '../../test/fakeApi';
import { IgnoreDialog } from './IgnoreDialog';

const candidates = [
  { pattern: '/logs/app.log', kind: 'file' },
  { pattern: '*.log', kind: 'kind' },
  { pattern: '/logs/', kind: 'directory' },
];
const files = (n: number, prefix = 'f') => Array.from({ length: n }, (_, i) => `${prefix}${i + 1}.log`);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function show(handlers: Record<string, Handler> = {}, file = 'logs/app.log') {
  const fake = fakeApi({
    ignore_candidates: () => candidates,
    ignore_preview: () => ({ ignored: [file], tracked: [] }),
    ...handlers,
  });
  const onConfirm = vi.fn();
  const onClose = vi.fn();
  render(<IgnoreDialog path="/r/" file={file} busy={false} onConfirm={onConfirm} onClose={onClose} api={fake.api} />);
  await act(() => settle());
  return { fake, onConfirm, onClose };
}

const field = () => screen.getByRole('textbox', { name: 'The ignore pattern' }) as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const wait = (ms: number) => act(async () => {
  vi.advanceTimersByTime(ms);
  await settle();
});
const ignoreButton = () => screen.getByRole('button', { name: 'Ignore' }) as HTMLButtonElement;
const previews = (fake: { calls: [string, Record<string, unknown>][] }) => fake.calls.filter((c) => c[0] === 'ignore_preview').map((c) => c[1]);

describe('the ignore dialog', () => {
  it('fills in the first suggestion and marks it chosen until the user types', async () => {
    const { fake } = await show();
    expect(fake.calls.find((c) => c[0] === 'ignore_candidates')?.[1]).toEqual({ file: 'logs/app.log' });
    expect(field().value).toBe('/logs/app.log');
    const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
    expect(pressed()).toEqual(['/logs/app.logjust this file']);
    expect(Array.from(document.querySelectorAll('.ignore-what')).map((e) => e.textContent)).toEqual([
      'just this file',
      'every file of this kind, anywhere',
      'this directory and everything in it',
    ]);
    type('/logs/app.logs');
    expect(screen.queryAllByRole('button', { pressed: true })).toEqual([]);
    fireEvent.click(screen.getByText('*.log'));
    expect(field().value).toBe('*.log');
    expect(pressed()).toEqual(['*.logevery file of this kind, anywhere']);
  });

  it('keeps what was typed before the suggestions arrive', async () => {
    const late = deferred<typeof candidates>();
    await show({ ignore_candidates: () => late.promise });
    type('*.tmp');
    await act(async () => {
      late.resolve(candidates);
      await settle();
    });
    expect(field().value).toBe('*.tmp');
    expect(document.querySelectorAll('.ignore-choice')).toHaveLength(3);
  });

  it('reads one preview, 150 ms after the last change, and none for a blank pattern', async () => {
    const { fake } = await show();
    await wait(150);
    expect(previews(fake)).toEqual([{ path: '/r/', pattern: '/logs/app.log' }]);
    type('*');
    await wait(100);
    type('*.');
    await wait(100);
    type('*.l');
    await wait(149);
    expect(previews(fake)).toHaveLength(1);
    await wait(1);
    expect(previews(fake)).toEqual([{ path: '/r/', pattern: '/logs/app.log' }, { path: '/r/', pattern: '*.l' }]);
    type('  ');
    expect(screen.getByText('Working out what this would hide…')).toBeTruthy();
    await wait(500);
    expect(previews(fake)).toHaveLength(2);
    expect(ignoreButton().disabled).toBe(true);
  });

  it.each([
    [files(15), [], 'Hides 15 files.', 12, 'and 3 more', null],
    [[], files(8, 't'), 'Hides nothing that is here now.', 6, 'and 2 more', 'Matches 8 files git is already tracking, where the rule does nothing — they stay.'],
    [['one.log'], ['t.log'], 'Hides 1 file.', 2, null, 'Matches 1 file git is already tracking, where the rule does nothing — they stay.'],
  ])('shows what a rule would hide (%#)', async (ignored, tracked, count, listed, more, trackedText) => {
    await show({ ignore_preview: () => ({ ignored, tracked }) });
    await wait(150);
    expect(document.querySelector('.ignore-count')?.textContent).toBe(count);
    expect(document.querySelectorAll('.ignore-list li.path')).toHaveLength(listed);
    expect(document.querySelector('.ignore-more')?.textContent ?? null).toBe(more);
    expect(document.querySelector('.ignore-tracked .warn')?.textContent ?? null).toBe(trackedText);
  });

  it('confirms the trimmed pattern, read with its spaces, and the chosen destination', async () => {
    const { fake, onConfirm } = await show();
    type('  *.log ');
    await wait(150);
    expect(previews(fake).pop()).toEqual({ path: '/r/', pattern: '  *.log ' });
    fireEvent.click(ignoreButton());
    expect(onConfirm).toHaveBeenLastCalledWith('*.log', 'shared');
    fireEvent.click(screen.getByRole('radio', { name: /Just mine/ }));
    fireEvent.click(ignoreButton());
    expect(onConfirm).toHaveBeenLastCalledWith('*.log', 'private');
  });

  it('keeps the escaped blanks of a literal pattern when confirming', async () => {
    const escaped = '/notes\\ \\ ';
    const { fake, onConfirm } = await show({ ignore_candidates: () => [{ pattern: escaped, kind: 'file' }] }, 'notes  ');
    await wait(150);
    expect(previews(fake)).toEqual([{ path: '/r/', pattern: escaped }]);
    fireEvent.click(ignoreButton());
    expect(onConfirm).toHaveBeenCalledWith(escaped, 'shared');
  });

  it('leaves the list empty when the suggestions cannot be read', async () => {
    await show({ ignore_candidates: () => Promise.reject('no') });
    expect(document.querySelectorAll('.ignore-choice')).toHaveLength(0);
    expect(field().value).toBe('');
    expect(ignoreButton().disabled).toBe(true);
  });
});
