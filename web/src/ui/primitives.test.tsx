import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ConfirmDialog, Dialog, EmptyState, PromptDialog, Tooltip, ToastHost, useToast, type PushToast } from './primitives';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lets success and info toasts go after 4 s and keeps danger toasts until dismissed', () => {
    let push: PushToast = () => {};
    function Grab() {
      push = useToast();
      return null;
    }
    render(<ToastHost><Grab /></ToastHost>);
    act(() => {
      push('info', 'Nothing to prune');
      push('danger', 'could not lock config file');
      push('success', 'Pruned');
    });
    expect(screen.getAllByRole('listitem').map((li) => li.className)).toEqual(['toast info', 'toast danger', 'toast success']);
    act(() => vi.advanceTimersByTime(3999));
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['could not lock config file×']);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
    expect(screen.getByRole('status').getAttribute('aria-live')).toBe('polite');
  });

  it('does nothing outside a toast host', () => {
    let push: PushToast | null = null;
    function Grab() {
      push = useToast();
      return null;
    }
    render(<Grab />);
    expect(() => push?.('danger', 'x')).not.toThrow();
  });
});

describe('dialogs', () => {
  it('closes on Escape without the page seeing the key, and on a press that starts on the backdrop', () => {
    const onClose = vi.fn();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    try {
      const { container } = render(<Dialog title="Two branches" onClose={onClose}><p>body</p></Dialog>);
      const dialog = screen.getByRole('dialog', { name: 'Two branches' });
      expect(dialog.getAttribute('aria-modal')).toBe('true');
      expect(document.activeElement).toBe(dialog);
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(pageKeys).not.toHaveBeenCalled();
      fireEvent.mouseDown(dialog);
      expect(onClose).toHaveBeenCalledTimes(1);
      fireEvent.mouseDown(container.querySelector('.scrim')!);
      expect(onClose).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener('keydown', pageKeys);
    }
  });

  it('confirms, then closes', () => {
    const calls: string[] = [];
    render(<ConfirmDialog title="Remove origin?" body="gone" confirmLabel="Remove" danger onConfirm={() => calls.push('confirm')} onClose={() => calls.push('close')} />);
    const button = screen.getByRole('button', { name: 'Remove' });
    expect(button.className).toContain('button-danger');
    fireEvent.click(button);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls).toEqual(['confirm', 'close', 'close']);
  });

  it.each([
    ['   ', null],
    ['  feat/x  ', 'feat/x'],
  ])('a prompt given %j submits %j', (typed, submitted) => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(<PromptDialog title="New branch" label="Name" placeholder="fix/the-thing" confirmLabel="Create and switch" onSubmit={onSubmit} onClose={onClose} />);
    const input = screen.getByRole('textbox');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: typed } });
    const confirm = screen.getByRole('button', { name: 'Create and switch' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(submitted === null);
    fireEvent.submit(input.closest('form')!);
    if (submitted === null) expect(onSubmit).not.toHaveBeenCalled();
    else {
      expect(onSubmit).toHaveBeenCalledWith(submitted);
      expect(onClose).toHaveBeenCalled();
    }
  });

  it('starts a prompt from its initial text', () => {
    render(<PromptDialog title="Rename main" label="New name" initial="main" confirmLabel="Rename" onSubmit={() => {}} onClose={() => {}} />);
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('main');
  });
});

describe('tooltips', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows after 450 ms, at once for the next host, names an icon button, and hides on a press', () => {
    render(
      <>
        <Tooltip label="Refresh" shortcut="R"><button type="button">↻</button></Tooltip>
        <Tooltip label="Commands"><button type="button">⌕</button></Tooltip>
      </>,
    );
    const [a, b] = screen.getAllByRole('button');
    expect(a.getAttribute('aria-label')).toBe('Refresh');
    fireEvent.pointerEnter(a.parentElement!);
    act(() => vi.advanceTimersByTime(449));
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('tooltip').textContent).toBe('RefreshR');
    // gliding straight to the neighbour shows its tooltip at once
    fireEvent.pointerLeave(a.parentElement!);
    fireEvent.pointerEnter(b.parentElement!);
    expect(screen.getByRole('tooltip').textContent).toBe('Commands');
    fireEvent.pointerDown(b.parentElement!);
    expect(screen.queryByRole('tooltip')).toBeNull();
    // after a pause the delay applies again
    act(() => vi.advanceTimersByTime(500));
    fireEvent.pointerEnter(a.parentElement!);
    act(() => vi.advanceTimersByTime(449));
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('tooltip').textContent).toBe('RefreshR');
  });

  it('keeps itself inside the window', () => {
    Object.defineProperty(window, 'innerWidth', { value: 300, configurable: true });
    const rect = (r: Partial<DOMRect>) => () => ({ left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}), ...r }) as DOMRect;
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('tooltip')) return rect({ width: 100, height: 20 })();
      return rect({ left: 280, width: 20, top: 10, bottom: 30, height: 20 })();
    });
    try {
      render(<Tooltip label="Theme"><button type="button">x</button></Tooltip>);
      fireEvent.pointerEnter(screen.getByRole('button').parentElement!);
      act(() => vi.advanceTimersByTime(450));
      // centred at 290 it would end at 340; moved left to end at 292
      expect(screen.getByRole('tooltip').style.left).toBe('242px');
      expect(screen.getByRole('tooltip').style.top).toBe('37px');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('empty state', () => {
  it('shows its title and body', () => {
    const { container } = render(<EmptyState title="No trunk branch found" body="Velmor looks for main, master, trunk or develop." centred />);
    expect(container.firstElementChild?.className).toBe('empty-state centred');
    expect(container.querySelector('.empty-title')?.textContent).toBe('No trunk branch found');
  });
});
