// The commit box inside the whole page: Amend works from the last commit's
// message, which the page reads from the native side by the name "HEAD".
import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { bootstrap } from '../../bootstrap';
import { installShell } from '../../test/fakeShell';
import { row } from '../../test/fakeApi';

const head = row('c1').id;

async function start(overrides: Parameters<typeof installShell>[0] = {}) {
  const shell = installShell({
    startup_paths: () => ['/r'],
    commit_graph: () => ({ rows: [row('c1', 0, { summary: 'Parse the header' })], laneCount: 1, tookMs: 1 }),
    // Answers as the native side does: the commit HEAD is at, for "HEAD" or its id.
    commit_detail: () => ({
      id: head, short: head.slice(0, 7), summary: 'Parse the header', body: 'It was read twice.\n', author: 'Ada',
      email: 'ada@example.com', time: 1_700_000_000, parents: [], files: [], additions: 0, deletions: 0, notes: [],
    }),
    amend_head: () => head,
    ...overrides,
  });
  const el = document.createElement('div');
  el.id = 'root';
  document.body.appendChild(el);
  await act(async () => {
    await bootstrap(el);
  });
  await waitFor(() => expect(el.querySelector('.graph-wrap .row')).toBeTruthy());
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Changes' })));
  return { el, shell };
}

const amendBox = () => screen.getByLabelText('Amend') as HTMLInputElement;
const subject = () => screen.getByLabelText('Commit subject') as HTMLInputElement;
const body = () => screen.getByLabelText('Commit body') as HTMLTextAreaElement;

describe('the commit box in the page', { timeout: 20_000 }, () => {
  it('ticks Amend with the last message loaded and sends the edited message', async () => {
    const { el, shell } = await start();
    await waitFor(() => expect(shell.calls.some(([n, a]) => n === 'commit_detail' && a.id === 'HEAD')).toBe(true));
    await waitFor(() => expect(amendBox().disabled).toBe(false));
    await act(async () => fireEvent.click(amendBox()));
    expect([subject().value, body().value]).toEqual(['Parse the header', 'It was read twice.\n']);
    fireEvent.change(subject(), { target: { value: 'Parse the header once' } });
    await act(async () => fireEvent.click(el.querySelector('.commit-submit') as HTMLButtonElement));
    await waitFor(() => expect(shell.calls.some(([n]) => n === 'amend_head')).toBe(true));
    expect(shell.calls.find(([n]) => n === 'amend_head')![1]).toEqual({
      path: '/r/', message: 'Parse the header once\n\nIt was read twice.',
    });
    el.remove();
  });

  it('leaves Amend off when the native side has no last commit to give', async () => {
    const { el } = await start({
      commit_detail: () => {
        throw "reference 'refs/heads/main' not found";
      },
    });
    await waitFor(() => expect(el.querySelector('.commit-box')).toBeTruthy());
    expect(amendBox().disabled).toBe(true);
    el.remove();
  });
});
