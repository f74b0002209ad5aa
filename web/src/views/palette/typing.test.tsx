// Typing in the palette over a repository with 2,000 branches and 500 tags:
// each key ranks the commands again, and nothing else in the window is drawn
// again for it (the tree's rows least of all).
import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { bootstrap } from '../../bootstrap';
import { installShell } from '../../test/fakeShell';
import { row } from '../../test/fakeApi';

// Counts the repository tree's renders: it reads its open groups once per render.
const renders = vi.hoisted(() => ({ tree: 0 }));
vi.mock('../tree/state', async (original) => {
  const m = await original<typeof import('../tree/state')>();
  return {
    ...m,
    useTreeOpenState: (path: string) => {
      renders.tree++;
      return m.useTreeOpenState(path);
    },
  };
});

const branch = (name: string, isTrunk = false) => ({
  name,
  tip: 'f'.repeat(40),
  parent: null,
  commitsAhead: isTrunk ? 0 : 1,
  rebaseFrom: null,
  state: 'current',
  isTrunk,
  landedIn: null,
});

describe('typing in the palette', { timeout: 60000 }, () => {
  it('ranks as the user types without drawing the tree again', async () => {
    installShell({
      startup_paths: () => ['/work/many'],
      commit_graph: () => ({ rows: [row('a1', 0, { refs: [{ kind: 'head', name: 'main' }] })], laneCount: 1, tookMs: 1 }),
      stacks: () => ({
        trunk: 'main',
        branches: [branch('main', true), ...Array.from({ length: 2000 }, (_, i) => branch(`topic-${i}`))],
      }),
      tags: () => Array.from({ length: 500 }, (_, i) => ({ name: `v0.${i}`, target: 'a1', message: null, annotated: false })),
    });
    const el = document.createElement('div');
    el.id = 'root';
    document.body.appendChild(el);
    await act(async () => {
      await bootstrap(el);
    });
    await waitFor(() => expect(screen.getByRole('button', { name: /In flight/ }).textContent).toContain('2000'));
    expect(el.querySelectorAll('.repo-tree .branch-row').length).toBeLessThan(100);

    await act(async () => {
      fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    });
    const box = screen.getByRole('combobox');
    const before = renders.tree;
    expect(before).toBeGreaterThan(0);
    let text = '';
    for (const key of 'topic-1999') {
      text += key;
      await act(async () => {
        fireEvent.change(box, { target: { value: text } });
      });
    }
    const active = el.querySelector('[role=option][aria-selected=true] .palette-label');
    expect(active?.textContent).toBe('Merge topic-1999 into main');
    expect(el.querySelectorAll('[role=option]').length).toBeLessThan(40);
    expect(renders.tree).toBe(before);
    el.remove();
  });
});
