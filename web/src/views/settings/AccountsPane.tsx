// The Accounts section: the hosts git's credential store and the open
// repository's remotes know, signing one in or out, and its repositories.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountDto } from '../../generated/commands';
import { errorText } from '../../shell';
import { EmptyState } from '../../ui/primitives';
import { AddAccountPane } from './AddAccountPane';
import { AccountRepositoriesPane } from './AccountRepositoriesPane';
import { kindLabel, repositoryKinds } from './forges';
import { apiOf, type PaneDeps } from './deps';

interface Props extends PaneDeps {
  path: string | null;
  onOpened: (path: string) => void;
}

type View = { kind: 'list' } | { kind: 'add' } | { kind: 'repositories'; account: AccountDto };

function Mark({ on }: { on: boolean }) {
  return (
    <span className={on ? 'account-mark on' : 'account-mark'} aria-hidden="true">
      {on ? (
        <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
          <path d="M3 8.5l3.2 3L13 4.5" />
        </svg>
      ) : (
        <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round">
          <path d="M4.5 12.5h7a3 3 0 0 0 .4-6A4 4 0 0 0 4.2 6a3.3 3.3 0 0 0 .3 6.5z" />
        </svg>
      )}
    </span>
  );
}

export function AccountsPane({ path, onOpened, ...deps }: Props) {
  const api = apiOf(deps);
  const [accounts, setAccounts] = useState<AccountDto[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<View>({ kind: 'list' });
  const reads = useRef(0);

  const read = useCallback(() => {
    const mine = ++reads.current;
    api.accounts({ path: path ?? '' }).then(
      (list) => mine === reads.current && setAccounts(list),
      (e) => mine === reads.current && setError(errorText(e)),
    );
  }, [path]);

  useEffect(() => read(), [read]);

  if (view.kind === 'add') {
    return (
      <AddAccountPane
        {...deps}
        path={path}
        onClose={() => setView({ kind: 'list' })}
        onAdded={() => {
          setView({ kind: 'list' });
          read();
        }}
      />
    );
  }
  if (view.kind === 'repositories') {
    return <AccountRepositoriesPane {...deps} account={view.account} onClose={() => setView({ kind: 'list' })} onCloned={onOpened} />;
  }

  const signOut = async (host: string) => {
    try {
      await api.disconnect_account({ path: path ?? '', host });
      read();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="settings-pane">
      <p className="settings-lead">
        Velmor uses whatever <span className="mono">git credential</span> already holds, so a host you push to is a host it can read. Adding one
        here stores it in the same place git does — not in a file of Velmor's own.
      </p>
      {error !== null && <p className="settings-error">{error}</p>}
      {accounts === null ? (
        <EmptyState title="Reading…" />
      ) : accounts.length === 0 ? (
        <EmptyState
          title="No hosts yet"
          body="Add one, or open a repository with a remote on GitHub, GitLab, Bitbucket, Azure DevOps or Gitea and it will appear here."
        />
      ) : (
        <ul className="account-list">
          {accounts.map((a) => (
            <li key={a.host} className="account">
              <Mark on={a.connected} />
              <span className="account-text">
                <span className="account-host">{a.host}</span>
                <span className="account-what">
                  {a.connected ? (
                    <>
                      Signed in as <strong>{a.username}</strong> · {kindLabel(a.kind)}
                    </>
                  ) : (
                    <>Not signed in · {a.source === 'remote' ? 'seen on a remote of this repository' : 'added here'}</>
                  )}
                </span>
              </span>
              {a.connected ? (
                <>
                  {repositoryKinds.includes(a.kind) && (
                    <button type="button" className="button button-small" onClick={() => setView({ kind: 'repositories', account: a })}>
                      Repositories
                    </button>
                  )}
                  <button type="button" className="button button-small button-danger" onClick={() => void signOut(a.host)}>
                    Sign out
                  </button>
                </>
              ) : (
                <button type="button" className="button button-small" onClick={() => setView({ kind: 'add' })}>
                  Sign in
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="settings-actions">
        <button type="button" className="button button-primary" onClick={() => setView({ kind: 'add' })}>
          Add an account
        </button>
      </div>
    </div>
  );
}
