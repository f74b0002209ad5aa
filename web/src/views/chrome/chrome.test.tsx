import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { dropTarget, TabStrip } from './TabStrip';
import { StatusBar, commitsText, syncText } from './StatusBar';
import { Toolbar, type ToolbarProps } from './Toolbar';

describe('tab strip', () => {
  it.each<[number, number, number | null, string]>([
    [1, 3, 2, 'the right half of the third tab makes the second the third'],
    [1, 2, null, 'the left half of the third tab leaves the order'],
    [1, 1, null, 'the gap before itself moves nothing'],
    [3, 0, 0, 'the gap before the first'],
    [0, 4, 3, 'the gap after the last'],
  ])('tab %i dropped at gap %i goes to %j (%s)', (from, gap, to) => expect(dropTarget(from, gap)).toBe(to));

  it('marks the active tab, reaches only it by Tab, and moves tabs with Shift+arrows', () => {
    const onReorder = vi.fn();
    const onClose = vi.fn();
    const onSelect = vi.fn();
    const tabs = [
      { path: '/a/', name: 'a', branch: 'main', detached: false },
      { path: '/b/', name: 'b', branch: 'HEAD', detached: true },
      { path: '/c/', name: 'c', branch: null, detached: false },
    ];
    render(<TabStrip tabs={tabs} active={1} onSelect={onSelect} onClose={onClose} onAdd={() => {}} onReorder={onReorder} />);
    const [a, b, c] = screen.getAllByRole('tab');
    expect(b.getAttribute('aria-selected')).toBe('true');
    expect([a.tabIndex, b.tabIndex, c.tabIndex]).toEqual([-1, 0, -1]);
    expect(b.textContent).toContain('detached');
    expect(c.querySelector('.tab-branch')).toBeNull();
    fireEvent.keyDown(a, { key: 'ArrowLeft', shiftKey: true });
    fireEvent.keyDown(c, { key: 'ArrowRight', shiftKey: true });
    fireEvent.keyDown(b, { key: 'ArrowRight', shiftKey: true });
    expect(onReorder.mock.calls).toEqual([[1, 2]]);
    fireEvent.click(screen.getByRole('button', { name: 'Close c' }));
    expect(onClose).toHaveBeenCalledWith(2);
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(a, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(0);
  });
});

describe('status bar', () => {
  it.each<[boolean, { ahead: number; behind: number } | null, string, string | null]>([
    [false, null, 'no remote', null],
    [true, null, 'not pushed yet', null],
    [true, { ahead: 0, behind: 0 }, 'up to date', null],
    [true, { ahead: 2, behind: 0 }, '↑2', null],
    [true, { ahead: 0, behind: 3 }, '', '↓3'],
    [true, { ahead: 1, behind: 1 }, '↑1', '↓1'],
  ])('remote %s tracking %j reads %j %j', (hasRemote, tracking, text, behind) => {
    expect(syncText(hasRemote, tracking)).toEqual({ text, behind });
  });

  it('counts with the locale grouping and the build time', () => {
    const { container } = render(
      <StatusBar branch="main" detached={false} changed={0} staged={0} stacked={2} needsRestack={1} finished={0}
        commits={12345} tookMs={84} hasRemote tracking={null} />,
    );
    expect(container.textContent).toContain('clean');
    expect(container.textContent).toContain('2 stacked · 1 stale');
    expect(container.textContent).toContain(`${(12345).toLocaleString()} commits · 84ms`);
    expect(container.textContent).not.toContain('finished');
  });

  it('says when the history goes on past the rows read', () => {
    expect(commitsText(50000, true)).toBe('first 50,000 commits');
    expect(commitsText(50000, false)).toBe(`${(50000).toLocaleString()} commits`);
    const { container } = render(
      <StatusBar branch="main" detached={false} changed={0} staged={0} stacked={0} needsRestack={0} finished={0}
        commits={50000} cut tookMs={84} hasRemote tracking={null} />,
    );
    expect(container.querySelector('.status-commits')?.textContent).toBe('first 50,000 commits · 84ms');
  });
});

describe('toolbar', () => {
  const base: ToolbarProps = {
    repoName: 'velmor', branch: 'main', detached: false, mode: 'history', onMode: () => {}, changedCount: 0, stagedCount: 0,
    needsRestack: 0, busy: false, theme: 'system', undoable: null, onTheme: () => {}, onRefresh: () => {},
    onFetch: () => {}, onPull: () => {}, onPush: () => {}, hasRemote: false, ahead: 0, behind: 0, windowWidth: 1400,
  };

  it('disables the remote verbs without a remote', () => {
    render(<Toolbar {...base} />);
    for (const name of ['Fetch', 'Pull', 'Push']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows what can be pulled and pushed', () => {
    render(<Toolbar {...base} hasRemote ahead={2} behind={1} />);
    const push = screen.getByRole('button', { name: 'Push' }) as HTMLButtonElement;
    expect(push.disabled).toBe(false);
    expect(push.className).toContain('ready');
    expect(screen.getByRole('button', { name: 'Fetch' }).textContent).toContain('1');
  });

  it.each([
    [999, 1],
    [1000, 3],
  ])('at %i px the theme control has %i buttons', (w, n) => {
    const onTheme = vi.fn();
    const { container } = render(<Toolbar {...base} windowWidth={w} onTheme={onTheme} />);
    const buttons = w < 1000 ? [screen.getByRole('button', { name: 'Theme: system. Switch to light' })] : Array.from(container.querySelectorAll('.theme-seg button'));
    expect(buttons.length).toBe(n);
    fireEvent.click(buttons[buttons.length - 1]);
    // the single button steps to the next theme; the last of the three is "dark"
    expect(onTheme).toHaveBeenCalledWith(w < 1000 ? 'light' : 'dark');
  });
});
