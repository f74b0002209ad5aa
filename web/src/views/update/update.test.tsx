import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShell } from '../../test/fakeShell';
import { ToastHost } from '../../ui/primitives';
import { CHECK_EVERY_MS, DOWNLOAD_PAGE, checkForUpdate, type UpdateShell } from './update';
import { UpdateWatcher } from './UpdateWatcher';

const release = { rid: 7, version: '0.3.0', currentVersion: '0.2.8', date: null, body: null };

function fakeShell(over: Partial<UpdateShell> = {}) {
  const calls: string[] = [];
  const shell: UpdateShell = {
    check: vi.fn(async () => release),
    installKind: vi.fn(async () => 'replaceable'),
    install: vi.fn(async (rid: number) => void calls.push(`install ${rid}`)),
    restart: vi.fn(async () => void calls.push('restart')),
    openUrl: vi.fn(async (url: string) => void calls.push(`open ${url}`)),
    ...over,
  };
  return { shell, calls };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

describe('checkForUpdate', () => {
  it.each([
    ['the check fails', { check: async () => Promise.reject('offline') }, { kind: 'unreachable' }],
    ['no release', { check: async () => null }, { kind: 'current' }],
    ['a replaceable program', {}, { kind: 'available', version: '0.3.0', update: 7 }],
    ['a managed program', { installKind: async () => 'managed' }, { kind: 'available', version: '0.3.0' }],
    ['install_kind fails', { installKind: async () => Promise.reject('boom') }, { kind: 'available', version: '0.3.0' }],
    ['install_kind answers nothing', { installKind: async () => null }, { kind: 'available', version: '0.3.0' }],
  ] as [string, Partial<UpdateShell>, unknown][])('%s', async (_, over, expected) => {
    expect(await checkForUpdate(fakeShell(over).shell)).toEqual(expected);
  });
});

describe('UpdateWatcher', () => {
  let bridge: ReturnType<typeof installShell>;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installShell();
  });
  afterEach(() => vi.useRealTimers());

  const mount = (shell: UpdateShell) =>
    render(
      <ToastHost>
        <UpdateWatcher shell={shell} />
      </ToastHost>,
    );

  it('offers an installable update, installs it and restarts', async () => {
    const { shell, calls } = fakeShell();
    mount(shell);
    await flush();
    const notice = document.querySelector('.update-notice');
    expect(notice?.getAttribute('role')).toBe('status');
    expect(notice?.querySelector('strong')?.textContent).toBe('Velmor 0.3.0 is available');
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(screen.getByRole('button', { name: 'Updating…' })).toHaveProperty('disabled', true);
    await flush();
    expect(calls).toEqual(['install 7', 'restart']);
  });

  it('a failed install says so and offers the download page instead', async () => {
    const { shell, calls } = fakeShell({ install: async () => Promise.reject('bad signature') });
    mount(shell);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await flush();
    expect(screen.getByText('That did not install. Download it instead.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Update/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'How to update' }));
    expect(calls).toEqual([`open ${DOWNLOAD_PAGE}`]);
  });

  it('a managed installation is pointed to the download page; Later hides the notice until the menu finds it again', async () => {
    const { shell, calls } = fakeShell({ installKind: async () => 'managed' });
    mount(shell);
    await flush();
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'How to update' }));
    expect(calls).toEqual([`open ${DOWNLOAD_PAGE}`]);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(document.querySelector('.update-notice')).toBeNull();
    // Other menu ids do nothing; the menu's check brings it back.
    bridge.emit('menu', 'refresh');
    await flush();
    expect(document.querySelector('.update-notice')).toBeNull();
    bridge.emit('menu', 'check-updates');
    await flush();
    expect(document.querySelector('.update-notice')?.textContent).toContain('Velmor 0.3.0 is available');
  });

  it.each([
    ['current', { check: async () => null }, 'Velmor is up to date.', 'success'],
    ['unreachable', { check: async () => Promise.reject('no update server is configured for this build') }, 'Could not check for updates.', 'danger'],
  ] as [string, Partial<UpdateShell>, string, string][])('the menu check when %s shows a toast', async (_, over, text, kind) => {
    const { shell } = fakeShell(over);
    mount(shell);
    await flush();
    expect(document.querySelector('.toast')).toBeNull(); // background checks are silent
    bridge.emit('menu', 'check-updates');
    await flush();
    const toast = document.querySelector('.toast');
    expect(toast?.textContent).toContain(text);
    expect(toast?.classList.contains(kind)).toBe(true);
    expect(document.querySelector('.update-notice')).toBeNull();
  });

  it('checks again every 6 hours until an update is found, then stops', async () => {
    let answer: typeof release | null = null;
    const check = vi.fn(async () => answer);
    const { shell } = fakeShell({ check });
    mount(shell);
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    await act(async () => void vi.advanceTimersByTime(CHECK_EVERY_MS - 1));
    expect(check).toHaveBeenCalledTimes(1);
    answer = release;
    await act(async () => void vi.advanceTimersByTime(1));
    await flush();
    expect(check).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.update-notice')).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(3 * CHECK_EVERY_MS));
    expect(check).toHaveBeenCalledTimes(2);
  });
});
