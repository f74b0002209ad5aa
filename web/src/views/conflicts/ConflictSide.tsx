// One version of a conflicted file shown whole: ours, the common ancestor or
// theirs, with a button that takes it.
import { useEffect, useState } from 'react';
import { api as realApi, type Api } from '../../api';

export type SideName = 'ours' | 'base' | 'theirs';
export type ConflictReads = Pick<Api, 'conflict_regions' | 'conflict_side'>;

interface Props {
  repoPath: string;
  file: string;
  side: SideName;
  title: string;
  present: boolean;
  busy: boolean;
  onTake?: () => void;
  api?: ConflictReads;
}

export function ConflictSide({ repoPath, file, side, title, present, busy, onTake, api = realApi }: Props) {
  // undefined while being read; null when the side has no text form.
  const [text, setText] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    setText(undefined);
    if (!present) return;
    let live = true;
    api.conflict_side({ path: repoPath, file, side }).then(
      (t) => live && setText(t ?? null),
      () => live && setText(null),
    );
    return () => {
      live = false;
    };
  }, [api, repoPath, file, side, present]);
  return (
    <div className="conflict-side">
      <div className="conflict-side-head">
        <span className="side-title">{title}</span>
        {onTake && present && (
          <button type="button" className="button side-take" disabled={busy} onClick={onTake}>
            Take this
          </button>
        )}
      </div>
      <div className="conflict-side-body">
        {!present ? (
          <p className="muted">Does not exist on this side.</p>
        ) : text === null ? (
          <p className="muted">Binary file.</p>
        ) : text === undefined ? null : (
          <pre>{text}</pre>
        )}
      </div>
    </div>
  );
}
