// What the selected commit holds: its message, people, parents and files.
import type { CommitDetail } from '../api';
import { relativeTime } from '../lib/format';
import { Avatar } from './Avatar';
import { EmptyState, StartCut } from '../ui/primitives';

const STATUS_LETTER: Record<string, string> = { added: 'A', deleted: 'D', modified: 'M', renamed: 'R', copied: 'C' };

interface Props {
  detail: CommitDetail | null;
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
}

export function CommitDetailPane({ detail, selectedFile, onSelectFile }: Props) {
  if (!detail) {
    return (
      <aside className="panel detail">
        <EmptyState title="Pick a commit" body="Its message, files and notes show here." centred />
      </aside>
    );
  }
  return (
    <aside className="panel detail" aria-label="Commit">
      <div className="detail-head">
        <h2 className="detail-title">{detail.summary || '(no message)'}</h2>
        <div className="detail-meta">
          <span className="detail-author">
            <Avatar name={detail.author} email={detail.email} />
            {detail.author}
          </span>
          <span title={new Date(detail.time * 1000).toLocaleString()}>{relativeTime(detail.time)}</span>
          <span className="mono">{detail.short}</span>
          {detail.parents.length > 1 && <span>{`merge of ${detail.parents.length}`}</span>}
          <span>
            <span className="added">{`+${detail.additions}`}</span> <span className="removed">{`−${detail.deletions}`}</span>
          </span>
        </div>
        {detail.body.trim() && <pre className="detail-body">{detail.body}</pre>}
        {detail.notes.length > 0 && (
          <div className="notes">
            {detail.notes.map((n) => (
              <div key={n.namespace} className="note">
                <span className="note-ns mono">{n.namespace}</span>
                <pre>{n.message}</pre>
              </div>
            ))}
          </div>
        )}
      </div>
      <div className="panel-head">
        <span>Files</span>
        <span className="num">{detail.files.length}</span>
      </div>
      <div className="panel-scroll files" role="list">
        {detail.files.map((f) => {
          const slash = f.path.lastIndexOf('/');
          return (
            <button
              key={f.path}
              type="button"
              role="listitem"
              className={f.path === selectedFile ? 'file on' : 'file'}
              title={f.path}
              onClick={() => onSelectFile(f.path)}
            >
              <span className={`status status-${f.status}`}>{STATUS_LETTER[f.status] ?? 'M'}</span>
              <span className="file-name">{slash >= 0 ? f.path.slice(slash + 1) : f.path}</span>
              <StartCut className="file-dir" text={slash >= 0 ? f.path.slice(0, slash) : ''} />
              <span className="count added">{f.additions > 0 ? `+${f.additions}` : ''}</span>
              <span className="count removed">{f.deletions > 0 ? `−${f.deletions}` : ''}</span>
            </button>
          );
        })}
      </div>
    </aside>
  );
}
