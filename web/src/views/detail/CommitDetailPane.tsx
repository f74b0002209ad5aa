// The selected commit: its message, author, time and ids, its notes, the
// visit and compare actions, and the files it changed.
import { useState, type MouseEvent } from 'react';
import type { Api, CommitDetail } from '../../api';
import { relativeTime } from '../../lib/format';
import { Avatar } from '../Avatar';
import { Tooltip } from '../../ui/primitives';
import { CopyIcon } from '../../ui/icons';
import { ChangedFileRow } from './ChangedFileRow';
import { CommitNotes } from './CommitNotes';
import './detail.css';

/** What a context menu is opened on: here, a file of a commit. */
export interface FileMenuTarget {
  kind: 'file';
  path: string;
  where: 'commit';
}

export interface CommitDetailPaneProps {
  repoPath: string;
  commit: CommitDetail;
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
  onVisit: (id: string) => void;
  onCompare: (id: string) => void;
  onCopy: (text: string, message: string) => void;
  onMenu?: (e: MouseEvent, target: FileMenuTarget) => void;
  onEditNote: (id: string, namespace: string, text: string) => Promise<unknown>;
  busy: boolean;
  /** The command wrappers the notes read their namespaces through. */
  api: Pick<Api, 'note_namespaces'>;
}

export function CommitDetailPane(p: CommitDetailPaneProps) {
  const { commit } = p;
  const [fullHash, setFullHash] = useState(false);
  const body = commit.body.replace(/\s+$/, '');
  return (
    <aside className="panel detail" aria-label="Commit">
      <div className="detail-head">
        <h2 className="detail-title">{commit.summary || '(no message)'}</h2>
        <div className="detail-meta">
          <span className="detail-author">
            <Avatar name={commit.author} email={commit.email} />
            {commit.author} {`<${commit.email}>`}
          </span>
          <span>{relativeTime(commit.time)}</span>
          <span className="detail-hash">
            <Tooltip label={fullHash ? 'Show the short hash' : commit.id}>
              <button type="button" className="hash" onClick={() => setFullHash((f) => !f)}>
                {fullHash ? commit.id : commit.short}
              </button>
            </Tooltip>
            <Tooltip label="Copy the full hash">
              <button type="button" className="hash-copy" aria-label="Copy the full hash" onClick={() => p.onCopy(commit.id, 'Hash copied')}>
                <CopyIcon size={13} />
              </button>
            </Tooltip>
          </span>
          {commit.parents.length > 1 && <span className="pill">merge</span>}
          <span className="detail-counts">
            <span className="added">{`+${commit.additions}`}</span> <span className="removed">{`−${commit.deletions}`}</span>
          </span>
        </div>
        {body && <pre className="detail-body">{body}</pre>}
        <CommitNotes repoPath={p.repoPath} commit={commit} onEdit={p.onEditNote} busy={p.busy} api={p.api} />
      </div>
      {/* Outside the head's own scroll: the actions stay in view however long the message. */}
      <div className="detail-actions">
        <Tooltip label="Check this commit out, leaving HEAD detached. Refused if you have uncommitted changes.">
          <button type="button" className="button button-small" aria-label="Visit this commit" disabled={p.busy} onClick={() => p.onVisit(commit.id)}>
            Visit this commit
          </button>
        </Tooltip>
        <Tooltip label="Compare this commit against another revision">
          <button type="button" className="button button-small" aria-label="Compare with…" disabled={p.busy} onClick={() => p.onCompare(commit.id)}>
            Compare with…
          </button>
        </Tooltip>
      </div>
      <div className="panel-head">
        <span>Files</span>
        <span className="num">{commit.files.length}</span>
      </div>
      <div className="panel-scroll commit-files">
        {commit.files.length === 0 ? (
          <p className="empty-files">No file changes.</p>
        ) : (
          commit.files.map((f) => (
            <ChangedFileRow
              key={f.path}
              file={f}
              selected={f.path === p.selectedFile}
              onSelect={() => p.onSelectFile(f.path)}
              onMenu={(e) => {
                p.onSelectFile(f.path);
                p.onMenu?.(e, { kind: 'file', path: f.path, where: 'commit' });
              }}
            />
          ))
        )}
      </div>
    </aside>
  );
}
