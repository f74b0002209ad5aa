// The Git notes of one commit, each with its namespace, and the editor that
// adds, changes or removes one.
import { useEffect, useRef, useState } from 'react';
import type { Api, CommitDetail } from '../../api';

export const DEFAULT_NOTES_REF = 'refs/notes/commits';

/** A notes namespace without its leading "refs/notes/". */
export function namespaceLabel(namespace: string): string {
  return namespace.startsWith('refs/notes/') ? namespace.slice('refs/notes/'.length) : namespace;
}

const trimEnd = (text: string) => text.replace(/\s+$/, '');

/** The note an editor opened on: bound to the commit it was opened for. */
interface Editing {
  commit: string;
  namespace: string;
}

interface Props {
  repoPath: string;
  commit: CommitDetail;
  onEdit: (id: string, namespace: string, text: string) => Promise<unknown>;
  busy: boolean;
  /** Reads the repository's notes namespaces. */
  api: Pick<Api, 'note_namespaces'>;
}

export function CommitNotes({ repoPath, commit, onEdit, busy, api }: Props) {
  const [namespaces, setNamespaces] = useState<string[]>([]);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const draft = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let live = true;
    api.note_namespaces({ path: repoPath }).then(
      (list) => live && setNamespaces(Array.isArray(list) ? list : []),
      () => live && setNamespaces([]),
    );
    return () => {
      live = false;
    };
  }, [api, repoPath]);

  // The editor belongs to the commit it was opened on: another commit shown
  // closes it, so its text can never land on a commit it was not written for.
  useEffect(() => {
    setEditing((e) => (e && e.commit !== commit.id ? null : e));
  }, [commit.id]);
  const open = editing && editing.commit === commit.id ? editing : null;

  const shown = open !== null;
  useEffect(() => {
    if (shown) draft.current?.focus();
  }, [shown]);

  const start = (namespace: string, message: string) => {
    setEditing({ commit: commit.id, namespace });
    setText(message);
  };

  const save = async () => {
    if (!open || saving) return;
    setSaving(true);
    try {
      await onEdit(open.commit, open.namespace, text);
      setEditing((e) => (e === open ? null : e));
    } catch {
      // a failed save leaves the editor and its text as they are
    } finally {
      setSaving(false);
    }
  };

  if (!open) {
    if (commit.notes.length === 0) {
      return (
        <div className="notes">
          <button
            type="button"
            className="link-button notes-add"
            disabled={busy}
            onClick={() => start(namespaces[0] ?? DEFAULT_NOTES_REF, '')}
          >
            Add a note
          </button>
        </div>
      );
    }
    return (
      <div className="notes">
        {commit.notes.map((n) => (
          <div key={n.namespace} className="note">
            <span className="note-ns">{namespaceLabel(n.namespace)}</span>
            <pre>{trimEnd(n.message)}</pre>
            <button type="button" className="link-button" disabled={busy} onClick={() => start(n.namespace, n.message)}>
              Edit
            </button>
          </div>
        ))}
      </div>
    );
  }

  const choices = namespaces.includes(open.namespace) ? namespaces : [open.namespace, ...namespaces];
  return (
    <div className="notes">
      {namespaces.length > 1 ? (
        <select
          className="notes-where notes-pick"
          aria-label="Notes namespace"
          value={open.namespace}
          disabled={saving}
          onChange={(e) => setEditing({ ...open, namespace: e.target.value })}
        >
          {choices.map((ns) => (
            <option key={ns} value={ns}>
              {namespaceLabel(ns)}
            </option>
          ))}
        </select>
      ) : (
        <span className="notes-where">{namespaceLabel(open.namespace)}</span>
      )}
      <textarea
        ref={draft}
        className="notes-draft"
        placeholder="A note on this commit…"
        rows={3}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setEditing(null);
          } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void save();
          }
        }}
      />
      <div className="notes-actions">
        <button type="button" className="button button-small button-primary" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : text.trim() ? 'Save note' : 'Remove note'}
        </button>
        <button type="button" className="button button-small" disabled={saving} onClick={() => setEditing(null)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
