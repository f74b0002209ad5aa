// The repositories one connected account can see: searched as the user
// types, and cloned into a chosen folder with the stored credential.
import { useEffect, useRef, useState } from 'react';
import type { AccountDto, RepositoryDto } from '../../generated/commands';
import { errorText } from '../../shell';
import { EmptyState } from '../../ui/primitives';
import { cloneTarget, cloneUrlProblem } from './forges';
import { apiOf, pickerOf, type PaneDeps } from './deps';

/** Pause after the last keystroke before a non-empty query is sent. */
export const SEARCH_DELAY = 300;

interface Props extends PaneDeps {
  account: AccountDto;
  onClose: () => void;
  onCloned: (path: string) => void;
}

export function AccountRepositoriesPane({ account, onClose, onCloned, ...deps }: Props) {
  const api = apiOf(deps);
  const pick = pickerOf(deps);
  const [query, setQuery] = useState('');
  const [list, setList] = useState<RepositoryDto[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [cloning, setCloning] = useState<string | null>(null);
  const generation = useRef(0);
  const search = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    search.current?.focus();
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const { host, kind } = account;
  useEffect(() => {
    const mine = ++generation.current;
    setError(null);
    const run = () => {
      api.account_repositories({ host, kind, query }).then(
        (r) => {
          if (generation.current === mine) setList(r);
        },
        (e) => {
          if (generation.current !== mine) return;
          setList([]);
          setError(errorText(e));
        },
      );
    };
    if (query === '') {
      run();
      return;
    }
    const timer = setTimeout(run, SEARCH_DELAY);
    return () => clearTimeout(timer);
    // The wrappers are stable for the pane's life; only these inputs start a read.
  }, [host, kind, query]);

  const clone = async (repo: RepositoryDto) => {
    const problem = cloneUrlProblem(repo.cloneUrl, host);
    if (problem) {
      setError(problem);
      return;
    }
    let folder: string | null;
    try {
      folder = await pick('Clone into');
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (!folder) return;
    setCloning(repo.fullName);
    setError(null);
    try {
      const path = await api.clone_repository({ url: repo.cloneUrl, into: cloneTarget(folder.replace(/\/+$/, ''), repo.fullName) });
      if (alive.current) setCloning(null);
      onCloned(path);
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      setCloning(null);
    }
  };

  return (
    <div className="settings-pane">
      <p className="settings-lead">
        Repositories on <strong>{host}</strong> that <strong>{account.username}</strong> can see. Cloning uses the credential already stored
        for this host.
      </p>
      <label className="field-label">
        Search
        <input ref={search} type="text" value={query} placeholder="Part of a name" spellCheck={false} onChange={(e) => setQuery(e.target.value)} />
      </label>
      {error !== null && <p className="settings-error">{error}</p>}
      {list === null ? (
        <EmptyState title="Reading…" />
      ) : list.length === 0 ? (
        query !== '' ? (
          <EmptyState title="Nothing matched" body="Try part of the name rather than the whole of it." />
        ) : (
          <EmptyState title="No repositories" body="This account can see none, or the token does not cover reading them." />
        )
      ) : (
        <ul className="repo-list">
          {list.map((r) => (
            <li key={r.cloneUrl} className="repo">
              <span className="repo-text">
                <span className="repo-name">
                  {r.fullName}
                  {r.private && <span className="repo-private">Private</span>}
                </span>
                {r.description !== '' && <span className="repo-what">{r.description}</span>}
              </span>
              <button type="button" className="button button-small" disabled={cloning !== null} onClick={() => void clone(r)}>
                {cloning === r.fullName ? 'Cloning…' : 'Clone'}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="settings-actions">
        <button type="button" className="button" onClick={onClose}>
          Back
        </button>
      </div>
    </div>
  );
}
