import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import type { TrackedDto } from '../../api';
import { SyncBadge, syncState, syncText } from './sync';

const rec = (over: Partial<TrackedDto>): TrackedDto => ({ branch: 'x', upstream: 'origin/x', ahead: 0, behind: 0, gone: false, ...over });

describe('sync state and sentence', () => {
  it.each([
    ['no record', null, 'untracked', 'x is not on any remote yet — nothing to compare against'],
    ['gone with an upstream', rec({ gone: true, ahead: 3 }), 'gone', 'origin/x no longer exists — the branch was probably merged and tidied up'],
    ['gone without an upstream', rec({ gone: true, upstream: null }), 'gone', 'its upstream no longer exists — the branch was probably merged and tidied up'],
    ['no upstream', rec({ upstream: null, ahead: 2 }), 'untracked', 'x is not on any remote yet — nothing to compare against'],
    ['level', rec({}), 'level', 'In step with origin/x'],
    ['ahead', rec({ ahead: 2 }), 'ahead', '2 to push to origin/x'],
    ['behind', rec({ behind: 4 }), 'behind', '4 to pull from origin/x'],
    ['diverged', rec({ ahead: 1, behind: 5 }), 'diverged', 'Diverged from origin/x — 1 to push, 5 to pull'],
  ])('%s', (_what, t, kind, sentence) => {
    const s = syncState(t);
    expect(s.kind).toBe(kind);
    expect(syncText(s, 'x', t?.upstream)).toBe(sentence);
  });
});

describe('SyncBadge', () => {
  it.each([
    ['ahead', rec({ ahead: 2 }), 'sync sync-ahead', [['sync-n ahead', '2']], 'M9.8 3.2 12 5 9.8 6.8'],
    ['behind', rec({ behind: 3 }), 'sync sync-behind', [['sync-n behind', '3']], 'M8.2 3.2 6 5 8.2 6.8'],
    ['diverged', rec({ ahead: 1, behind: 7 }), 'sync sync-diverged', [['sync-n ahead', '1'], ['sync-n behind', '7']], 'M8 5.4 6 7 8 8.6'],
    ['level', rec({}), 'sync sync-level', [], 'M6 5h6'],
    ['untracked', null, 'sync sync-untracked', [], null],
  ])('draws %s with its counts', (_k, t, cls, counts, path) => {
    const { container } = render(<SyncBadge tracking={t} branch="x" />);
    const badge = container.firstElementChild as HTMLElement;
    expect(badge.className).toBe(cls);
    expect(badge.getAttribute('title')).toBe(syncText(syncState(t), 'x', t?.upstream));
    expect([...badge.querySelectorAll('.sync-n')].map((e) => [e.className, e.textContent])).toEqual(counts);
    const svg = badge.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 18 10');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    if (path) expect([...svg.querySelectorAll('path')].some((p) => p.getAttribute('d') === path)).toBe(true);
  });
});
