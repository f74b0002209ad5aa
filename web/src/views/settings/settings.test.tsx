import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { deferred, fakeApi, settle, type Handler } from '../../test/fakeApi';
import { SettingsDialog, type SettingsDialogProps } from '../dialogs/SettingsDialog';
import { IdentityDialog } from '../dialogs/IdentityDialog';
import { AccountsPane } from './AccountsPane';
import { AccountRepositoriesPane } from './AccountRepositoriesPane';
import { IdentityPane } from './IdentityPane';
import { addressAfterKindChange, cloneFolder, cloneUrlProblem } from './forges';
import type { AccountDto, IdentityDto } from '../../generated/commands';

const account = (host: string, kind: string, extra: Partial<AccountDto> = {}): AccountDto => ({
  host, kind, username: 'ada', connected: true, source: 'configured', ...extra,
});

const repo = (fullName: string, extra: Record<string, unknown> = {}) => ({
  fullName, cloneUrl: `https://git.example.com/${fullName}.git`, description: '', private: false, defaultBranch: 'main', ...extra,
});

function dialogProps(over: Partial<SettingsDialogProps> = {}): SettingsDialogProps {
  return {
    path: '/r/', identity: null, busy: false, theme: 'system', onTheme: vi.fn(),
    diffOptions: { mode: 'unified', wrap: false, ignoreWhitespace: false }, onDiffOptions: vi.fn(),
    texture: true, onTexture: vi.fn(), onSaveIdentity: vi.fn(), onClearIdentity: vi.fn(),
    onOpenRepository: vi.fn(), onClose: vi.fn(), ...over,
  };
}

const input = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

afterEach(() => vi.useRealTimers());

describe('forge kinds and clone safety', () => {
  it.each([
    ['github.com', 'github', 'gitea', ''],
    ['', 'gitea', 'github', 'github.com'],
    ['github.com', 'github', 'gitlab', 'gitlab.com'],
    ['git.mine.org', 'github', 'gitea', 'git.mine.org'],
    ['git.mine.org', 'gitea', 'bitbucket', 'git.mine.org'],
  ])('address %j switching %s → %s becomes %j', (address, from, to, expected) => {
    expect(addressAfterKindChange(address, from, to)).toBe(expected);
  });

  it.each([
    ['owner/tool', 'tool'],
    ['group/sub/tool', 'tool'],
    ['owner/', 'repo'],
    ['', 'repo'],
    ['owner/.', 'repo'],
    ['owner/..', 'repo'],
    ['..', 'repo'],
    ['owner/a\0b', 'repo'],
    ['owner/..\\..\\evil', 'repo'],
    ['owner/.hidden', '.hidden'],
  ])('the full name %j clones into the folder %j', (name, folder) => expect(cloneFolder(name)).toBe(folder));

  it.each<[string, string, boolean]>([
    ['https://github.com/o/r.git', 'github.com', true],
    ['https://GitHub.com/o/r.git', 'github.com', true],
    ['ssh://git@github.com/o/r.git', 'github.com', true],
    ['git@github.com:o/r.git', 'github.com', true],
    ['https://localhost:8443/o/r.git', 'localhost:8443', true],
    ['http://github.com/o/r.git', 'github.com', false],
    ['file:///etc/passwd', 'github.com', false],
    ['/home/ada/secret', 'github.com', false],
    ['ext::sh -c touch% /tmp/x', 'github.com', false],
    ['https://evil.example/o/r.git', 'github.com', false],
    ['https://github.com.evil.example/o/r.git', 'github.com', false],
    ['git@evil.example:o/r.git', 'github.com', false],
    ['https://github.com@evil.example/o/r.git', 'github.com', false],
  ])('the clone URL %j on an account of %j is allowed: %s', (url, host, ok) => {
    const problem = cloneUrlProblem(url, host);
    if (ok) expect(problem).toBeNull();
    else expect(problem).toMatch(/^refusing to clone .* — only https or ssh addresses on /);
  });
});

describe('settings dialog', () => {
  it('opens on Accounts, reaches the other sections and closes with Done', async () => {
    const f = fakeApi({ accounts: () => [] });
    const props = dialogProps({ api: f.api, identity: { name: 'Ada', email: 'ada@example.com', source: 'local' } });
    render(<SettingsDialog {...props} />);
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    expect(button('Accounts').getAttribute('aria-current')).toBe('true');
    expect(await screen.findByText('No hosts yet')).toBeTruthy();
    expect(f.calls.find((c) => c[0] === 'accounts')?.[1]).toEqual({ path: '/r/' });
    fireEvent.click(button('Identity'));
    expect(button('Identity').className).toBe('settings-tab on');
    expect(input('Name').value).toBe('Ada');
    fireEvent.click(button('Appearance'));
    expect(screen.getByRole('radiogroup', { name: 'Theme' })).toBeTruthy();
    fireEvent.click(button('Done'));
    expect(props.onClose).toHaveBeenCalled();
  });

  it('forgets a typed token when the section changes', async () => {
    const f = fakeApi({ accounts: () => [] });
    render(<SettingsDialog {...dialogProps({ api: f.api })} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add an account' }));
    fireEvent.change(input('Personal access token'), { target: { value: 'tok-123' } });
    fireEvent.click(button('Identity'));
    fireEvent.click(button('Accounts'));
    await screen.findByText('No hosts yet');
    fireEvent.click(button('Add an account'));
    expect(input('Personal access token').value).toBe('');
  });
});

describe('account list', () => {
  it('shows each account with the actions its state and kind allow', async () => {
    const f = fakeApi({
      accounts: () => [
        account('bitbucket.org', 'bitbucket'),
        account('github.com', 'github'),
        account('gitlab.example.org', 'gitlab', { connected: false, username: '', source: 'remote' }),
        account('odd.example', 'plain', { username: 'bo' }),
        account('old.example', 'gitea', { connected: false, username: '' }),
      ],
    });
    render(<AccountsPane path="/r/" onOpened={vi.fn()} api={f.api} />);
    const rows = await screen.findAllByRole('listitem');
    const texts = rows.map((r) => r.querySelector('.account-what')?.textContent);
    expect(texts).toEqual([
      'Signed in as ada · Bitbucket',
      'Signed in as ada · GitHub',
      'Not signed in · seen on a remote of this repository',
      'Signed in as bo · plain',
      'Not signed in · added here',
    ]);
    const buttons = rows.map((r) => [...r.querySelectorAll('button')].map((b) => b.textContent));
    expect(buttons).toEqual([['Sign out'], ['Repositories', 'Sign out'], ['Sign in'], ['Sign out'], ['Sign in']]);
    expect(rows.map((r) => r.querySelector('.account-mark')?.className)).toEqual([
      'account-mark on', 'account-mark on', 'account-mark', 'account-mark on', 'account-mark',
    ]);
    // Signing in starts from GitHub and its address, not the row's host.
    fireEvent.click(rows[2].querySelector('button') as HTMLButtonElement);
    expect((screen.getByLabelText('Host') as HTMLSelectElement).value).toBe('github');
    expect(input('Address').value).toBe('github.com');
  });

  it('signs out at once and reads the list again; a failure shows its text', async () => {
    let connected = true;
    const f = fakeApi({
      accounts: () => [account('github.com', 'github', { connected })],
      disconnect_account: (a) => {
        if (a.host !== 'github.com') throw 'unexpected host';
        connected = false;
        return null;
      },
    });
    const { rerender } = render(<AccountsPane path="/r/" onOpened={vi.fn()} api={f.api} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText(/Not signed in/)).toBeTruthy();
    expect(f.calls.filter((c) => c[0] !== 'accounts')).toEqual([['disconnect_account', { path: '/r/', host: 'github.com' }]]);
    expect(f.count('accounts')).toBe(2);

    f.handlers.accounts = () => {
      throw 'could not read the credential helper';
    };
    rerender(<AccountsPane path="/elsewhere/" onOpened={vi.fn()} api={f.api} />);
    expect(await screen.findByText('could not read the credential helper')).toBeTruthy();
    // The list stays as it was when a read fails.
    expect(screen.getByText(/Not signed in/)).toBeTruthy();
  });

  it('opens the repositories of the chosen account and hands a clone to the dialog', async () => {
    const f = fakeApi({
      accounts: () => [account('gitlab.example.org', 'gitlab', { username: 'cy' })],
      account_repositories: () => [repo('g/tool', { cloneUrl: 'https://gitlab.example.org/g/tool.git' })],
      clone_repository: (a) => `${a.into}/`,
    });
    const props = dialogProps({ api: f.api, pickFolder: async () => '/src' });
    render(<SettingsDialog {...props} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Repositories' }));
    expect(document.querySelector('.settings-lead')?.textContent).toBe(
      'Repositories on gitlab.example.org that cy can see. Cloning uses the credential already stored for this host.',
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Clone' }));
    await waitFor(() => expect(props.onOpenRepository).toHaveBeenCalledWith('/src/tool/'));
    expect(f.calls.filter((c) => c[0] !== 'accounts')).toEqual([
      ['account_repositories', { host: 'gitlab.example.org', kind: 'gitlab', query: '' }],
      ['clone_repository', { url: 'https://gitlab.example.org/g/tool.git', into: '/src/tool' }],
    ]);
  });

  it('reads the accounts again when the repository changes', async () => {
    const f = fakeApi({ accounts: (a) => [account(`${String(a.path).length}.example`, 'github')] });
    const { rerender } = render(<AccountsPane path="/r/" onOpened={vi.fn()} api={f.api} />);
    await screen.findByText('3.example');
    rerender(<AccountsPane path="/other/" onOpened={vi.fn()} api={f.api} />);
    expect(await screen.findByText('7.example')).toBeTruthy();
    f.handlers.disconnect_account = () => {
      throw 'git credential reject failed';
    };
    fireEvent.click(button('Sign out'));
    expect(await screen.findByText('git credential reject failed')).toBeTruthy();
    expect(screen.getByText('7.example')).toBeTruthy();
  });
});

describe('add account form', () => {
  async function openForm(over: Record<string, Handler> = {}) {
    const f = fakeApi({ accounts: () => [], ...over });
    render(<AccountsPane path="/r/" onOpened={vi.fn()} api={f.api} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add an account' }));
    return f;
  }

  it('follows the kind with its default address until the user types one', async () => {
    await openForm();
    const kind = screen.getByLabelText('Host') as HTMLSelectElement;
    expect([...kind.options].map((o) => o.textContent)).toEqual(['GitHub', 'GitLab', 'Gitea or Forgejo', 'Bitbucket', 'Azure DevOps']);
    fireEvent.change(kind, { target: { value: 'gitea' } });
    expect(input('Address').value).toBe('');
    expect(input('Access token').type).toBe('password');
    expect(input('Access token').autocomplete).toBe('off');
    fireEvent.change(kind, { target: { value: 'github' } });
    expect(input('Address').value).toBe('github.com');
    fireEvent.change(kind, { target: { value: 'bitbucket' } });
    expect(screen.getByLabelText('App password')).toBeTruthy();
    fireEvent.change(input('Address'), { target: { value: 'git.mine.org' } });
    fireEvent.change(kind, { target: { value: 'gitlab' } });
    expect(input('Address').value).toBe('git.mine.org');
  });

  it('needs an address and a token but no username; an edit drops the confirmation', async () => {
    const f = await openForm({ check_account: () => 'Ada Lovelace' });
    expect(button('Check it').disabled).toBe(true);
    expect(button('Save').disabled).toBe(true);
    fireEvent.change(input('Personal access token'), { target: { value: 's3cret' } });
    expect(button('Check it').disabled).toBe(false);
    expect(button('Save').disabled).toBe(false);
    fireEvent.click(button('Check it'));
    const ok = await screen.findByText((_, el) => el?.className === 'settings-ok');
    expect(ok.textContent).toBe('github.com says this token belongs to Ada Lovelace.');
    expect(f.calls[f.calls.length - 1]).toEqual(['check_account', { host: 'github.com', kind: 'github', username: '', secret: 's3cret' }]);
    for (const field of ['Address', 'Username', 'Personal access token']) {
      fireEvent.click(button('Check it'));
      await screen.findByText(/says this token belongs to/);
      fireEvent.change(input(field), { target: { value: `${input(field).value}x` } });
      expect(screen.queryByText(/says this token belongs to/)).toBeNull();
    }
    fireEvent.change(input('Address'), { target: { value: '' } });
    expect(button('Check it').disabled).toBe(true);
  });

  it('shows a refused check and a failed save, and stays on the form', async () => {
    await openForm({
      check_account: () => {
        throw 'the host refused the token (401): Bad credentials';
      },
      connect_account: () => {
        throw 'git credential approve failed';
      },
    });
    fireEvent.change(input('Personal access token'), { target: { value: 'bad' } });
    fireEvent.click(button('Check it'));
    expect(await screen.findByText('the host refused the token (401): Bad credentials')).toBeTruthy();
    fireEvent.click(button('Save'));
    expect(await screen.findByText('git credential approve failed')).toBeTruthy();
    expect(screen.queryByText('the host refused the token (401): Bad credentials')).toBeNull();
    expect(button('Save').disabled).toBe(false);
  });

  it('saves through connect_account, goes back to the list and reads it again', async () => {
    let saved = false;
    const f = await openForm({
      accounts: () => (saved ? [account('localhost:8443', 'gitea', { username: 'bo' })] : []),
      connect_account: (a) => {
        saved = true;
        return account(String(a.host), String(a.kind));
      },
    });
    const d = deferred();
    const connect = f.handlers.connect_account;
    f.handlers.connect_account = (a) => d.promise.then(() => connect(a));
    fireEvent.change(screen.getByLabelText('Host'), { target: { value: 'gitea' } });
    fireEvent.change(input('Address'), { target: { value: 'localhost:8443' } });
    fireEvent.change(input('Username'), { target: { value: 'bo' } });
    fireEvent.change(input('Access token'), { target: { value: 'tok' } });
    fireEvent.click(button('Save'));
    await settle();
    expect(button('Save').disabled).toBe(true);
    expect(button('Check it').disabled).toBe(true);
    d.resolve(null);
    expect(await screen.findByText('localhost:8443')).toBeTruthy();
    expect(f.calls.find((c) => c[0] === 'connect_account')?.[1]).toEqual({
      path: '/r/', host: 'localhost:8443', kind: 'gitea', username: 'bo', secret: 'tok',
    });
    expect(f.count('accounts')).toBe(2);
  });
});

describe('repositories of an account', () => {
  it('searches 300 ms after the last keystroke, at once when cleared, dropping late answers', async () => {
    vi.useFakeTimers();
    const answers = new Map<string, ReturnType<typeof deferred>>();
    const f = fakeApi({
      account_repositories: (a) => {
        const d = deferred();
        answers.set(String(a.query), d);
        return d.promise;
      },
    });
    render(<AccountRepositoriesPane account={account('github.com', 'github')} onClose={vi.fn()} onCloned={vi.fn()} api={f.api} />);
    expect(document.activeElement).toBe(input('Search'));
    expect(f.calls).toEqual([['account_repositories', { host: 'github.com', kind: 'github', query: '' }]]);
    await act(async () => answers.get('')?.resolve([repo('ada/one')]));
    expect(screen.getByText('ada/one')).toBeTruthy();

    for (const q of ['t', 'to', 'too']) {
      fireEvent.change(input('Search'), { target: { value: q } });
      await act(async () => void vi.advanceTimersByTime(200));
    }
    expect(f.count('account_repositories')).toBe(1);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(f.calls.slice(1)).toEqual([['account_repositories', { host: 'github.com', kind: 'github', query: 'too' }]]);
    // The old list stays until the answer comes.
    expect(screen.getByText('ada/one')).toBeTruthy();

    fireEvent.change(input('Search'), { target: { value: '' } });
    expect(f.count('account_repositories')).toBe(3);
    await act(async () => answers.get('too')?.resolve([repo('ada/tool')]));
    expect(screen.queryByText('ada/tool')).toBeNull();
    await act(async () => answers.get('')?.resolve([]));
    expect(screen.getByText('No repositories')).toBeTruthy();

    fireEvent.change(input('Search'), { target: { value: 'zz' } });
    await act(async () => void vi.advanceTimersByTime(300));
    await act(async () => answers.get('zz')?.reject('the host answered 500'));
    expect(screen.getByText('Nothing matched')).toBeTruthy();
    expect(screen.getByText('the host answered 500')).toBeTruthy();
  });

  it('clones into the chosen folder and hands the new path on', async () => {
    const d = deferred<string>();
    const f = fakeApi({
      account_repositories: () => [
        repo('ada/tool', { private: true, description: 'A small tool' }),
        repo('ada/', { cloneUrl: 'git@git.example.com:ada/x.git' }),
      ],
      clone_repository: () => d.promise,
    });
    const onCloned = vi.fn();
    const picks: string[] = [];
    const answers: (string | null)[] = [null, '/home/ada/src/', '/home/ada/src'];
    const pickFolder = async (title: string) => {
      picks.push(title);
      return answers.shift() ?? null;
    };
    render(
      <AccountRepositoriesPane account={account('git.example.com', 'gitea')} onClose={vi.fn()} onCloned={onCloned} api={f.api} pickFolder={pickFolder} />,
    );
    const row = (await screen.findByText('A small tool')).closest('li') as HTMLElement;
    expect(row.querySelector('.repo-private')?.textContent).toBe('Private');
    const clones = () => screen.getAllByRole('button', { name: /Clon/ }) as HTMLButtonElement[];

    // A cancelled picker starts nothing.
    fireEvent.click(clones()[0]);
    await settle();
    expect(picks).toEqual(['Clone into']);
    expect(f.count('clone_repository')).toBe(0);

    fireEvent.click(clones()[1]);
    await waitFor(() => expect(f.count('clone_repository')).toBe(1));
    expect(f.calls[f.calls.length - 1]).toEqual(['clone_repository', { url: 'git@git.example.com:ada/x.git', into: '/home/ada/src/repo' }]);
    expect(clones().map((b) => [b.textContent, b.disabled])).toEqual([['Clone', true], ['Cloning…', true]]);
    d.resolve('/home/ada/src/repo/');
    await waitFor(() => expect(onCloned).toHaveBeenCalledWith('/home/ada/src/repo/'));
  });

  it('refuses a clone URL off the account host, and shows a failed clone', async () => {
    const f = fakeApi({
      account_repositories: () => [
        repo('ada/far', { cloneUrl: 'file:///home/ada/private' }),
        repo('ada/near', { cloneUrl: 'https://git.example.com/ada/near.git' }),
      ],
      clone_repository: () => {
        throw 'could not reach git.example.com';
      },
    });
    const pickFolder = vi.fn(async () => '/tmp/x');
    const onCloned = vi.fn();
    render(
      <AccountRepositoriesPane account={account('git.example.com', 'gitea')} onClose={vi.fn()} onCloned={onCloned} api={f.api} pickFolder={pickFolder} />,
    );
    await screen.findByText('ada/far');
    fireEvent.click(screen.getAllByRole('button', { name: 'Clone' })[0]);
    expect(
      await screen.findByText('refusing to clone file:///home/ada/private — only https or ssh addresses on git.example.com are cloned from this list'),
    ).toBeTruthy();
    expect(pickFolder).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByRole('button', { name: 'Clone' })[1]);
    expect(await screen.findByText('could not reach git.example.com')).toBeTruthy();
    expect(f.calls[f.calls.length - 1]).toEqual(['clone_repository', { url: 'https://git.example.com/ada/near.git', into: '/tmp/x/near' }]);
    expect(screen.getAllByRole('button', { name: 'Clone' }).every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(onCloned).not.toHaveBeenCalled();
  });
});

describe('identity editors', () => {
  const unset: IdentityDto = { name: null, email: null, source: 'unset' };
  const inherited: IdentityDto = { name: 'Ada', email: 'ada@example.com', source: 'inherited' };
  const local: IdentityDto = { name: 'Bo', email: 'bo@work.example', source: 'local' };

  it.each<[string, IdentityDto | null, string, [string, string], [string, string], [string, string], string[]]>([
    ['unset', unset, 'git has no name or email anywhere, so committing will fail. Set one here for this repository, or run git config --global to set it for all of them.',
      ['', ''], ['Your name', 'you@example.com'], ['', ''], ['Cancel', 'Set for this repository']],
    ['inherited', inherited, 'Inherited from your global config as ada@example.com. Setting one here changes this repository only.',
      ['', ''], ['Ada', 'ada@example.com'], ['Ada', 'ada@example.com'], ['Cancel', 'Set for this repository']],
    ['not read yet', null, 'Inherited from your global config. Setting one here changes this repository only.',
      ['', ''], ['Your name', 'you@example.com'], ['', ''], ['Cancel', 'Set for this repository']],
    ['local', local, 'This repository has its own identity. Clearing it falls back to your global config.',
      ['Bo', 'bo@work.example'], ['', ''], ['', ''], ['Use my global identity', 'Cancel', 'Set for this repository']],
  ])('%s: lead, values, placeholders and actions', (_, identity, lead, values, dialogHolders, paneHolders, actions) => {
    const { unmount } = render(<IdentityDialog identity={identity} busy={false} onSave={vi.fn()} onClear={vi.fn()} onClose={vi.fn()} />);
    expect(document.querySelector('.dialog-body')?.textContent).toBe(lead);
    expect([input('Name').value, input('Email').value]).toEqual(values);
    expect([input('Name').placeholder, input('Email').placeholder]).toEqual(dialogHolders);
    expect(input('Email').type).toBe('email');
    expect([...document.querySelectorAll('.dialog-actions button')].map((b) => b.textContent)).toEqual(actions);
    unmount();
    render(<IdentityPane identity={identity} onSave={vi.fn()} onClear={vi.fn()} />);
    expect(document.querySelector('.settings-lead')?.textContent).toBe(lead.replace('for all of them', 'everywhere'));
    expect([input('Name').value, input('Email').value]).toEqual(values);
    expect([input('Name').placeholder, input('Email').placeholder]).toEqual(paneHolders);
    expect([...document.querySelectorAll('.settings-actions button')].map((b) => b.textContent)).toEqual(
      actions.filter((a) => a !== 'Cancel').map((a) => (a === 'Use my global identity' ? 'Use the global one' : a)),
    );
  });

  it('saves trimmed values only when both are filled; Enter submits the dialog and closes it', () => {
    const onSave = vi.fn();
    const onClose = vi.fn();
    render(<IdentityDialog identity={unset} busy={false} onSave={onSave} onClear={vi.fn()} onClose={onClose} />);
    fireEvent.change(input('Name'), { target: { value: '   ' } });
    fireEvent.change(input('Email'), { target: { value: 'ada@example.com' } });
    expect(button('Set for this repository').disabled).toBe(true);
    fireEvent.submit(input('Name'));
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(input('Name'), { target: { value: '  Ada Lovelace ' } });
    fireEvent.submit(input('Email'));
    expect(onSave).toHaveBeenCalledWith('Ada Lovelace', 'ada@example.com');
    expect(onClose).toHaveBeenCalled();
  });

  it('clears from the dialog (closing it) and from the pane (staying)', () => {
    const onClear = vi.fn();
    const onClose = vi.fn();
    const { unmount } = render(<IdentityDialog identity={local} busy={false} onSave={vi.fn()} onClear={onClear} onClose={onClose} />);
    fireEvent.click(button('Use my global identity'));
    expect([onClear.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
    unmount();
    const onSave = vi.fn();
    render(<IdentityPane identity={local} onSave={onSave} onClear={onClear} />);
    expect(button('Use the global one').className).toBe('button button-danger');
    fireEvent.click(button('Use the global one'));
    expect(onClear).toHaveBeenCalledTimes(2);
    fireEvent.change(input('Name'), { target: { value: 'Bo B' } });
    fireEvent.click(button('Set for this repository'));
    expect(onSave).toHaveBeenCalledWith('Bo B', 'bo@work.example');
    expect(screen.getByText('Set for this repository')).toBeTruthy();
  });
});
