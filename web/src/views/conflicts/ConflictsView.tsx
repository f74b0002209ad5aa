// The body while an operation stands in conflict: the conflicted files, and
// for the selected one its disagreements or its three versions; with no file
// left, the operation's own buttons to end it.
import { useEffect, useState } from 'react';
import { api as realApi } from '../../api';
import type { ConflictDto, ConflictStateDto, RegionDto } from '../../generated/commands';
import { ConfirmDialog, EmptyState, StartCut } from '../../ui/primitives';
import { ConflictSide, type ConflictReads } from './ConflictSide';
import { RegionResolver } from './RegionResolver';
import './conflicts.css';

export type ResolveSide = 'ours' | 'theirs' | 'worktree';

export interface ConflictsViewProps {
  repoPath: string;
  state: ConflictStateDto;
  busy: boolean;
  onResolve: (file: ConflictDto, side: ResolveSide) => void;
  onResolveRegions: (file: ConflictDto, content: string) => void;
  onAbort: () => void;
  /** Called with the message the merge is to be committed with. */
  onFinish: (message: string) => void;
  onContinue?: () => void;
  onSkip?: () => void;
  /** The reads the view makes itself; the page's command wrappers unless given. */
  api?: ConflictReads;
}

type Regions = { key: string; value: 'reading' | RegionDto[] | null };

/** "Abort {operation}", with a confirmation first: aborting throws away what was resolved. */
function AbortButton({ operation, busy, onAbort }: { operation: string; busy: boolean; onAbort: () => void }) {
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button type="button" className="button button-danger" disabled={busy} onClick={() => setAsking(true)}>
        Abort {operation}
      </button>
      {asking && (
        <ConfirmDialog
          title={`Abort the ${operation}?`}
          body={`Everything resolved so far is thrown away, and the branch goes back to where it was before the ${operation} began.`}
          confirmLabel={`Abort ${operation}`}
          danger
          busy={busy}
          onConfirm={onAbort}
          onClose={() => setAsking(false)}
        />
      )}
    </>
  );
}

export function ConflictsView(props: ConflictsViewProps) {
  const { repoPath, state, busy, onResolve, onResolveRegions, onAbort, onFinish, onContinue, onSkip } = props;
  const api = props.api ?? realApi;
  const { operation, oursLabel, theirsLabel, files } = state;
  const canAbort = operation !== 'none';
  const [selectedPath, setSelectedPath] = useState<string | null>(files[0]?.path ?? null);
  const [mode, setMode] = useState<'regions' | 'sides'>('regions');
  const selected: ConflictDto | null = files.find((f) => f.path === selectedPath) ?? files[0] ?? null;
  // The merge message: what git prepared until the user edits it.
  const [typed, setTyped] = useState<string | null>(null);
  const message = typed ?? state.mergeMessage ?? 'Merge';

  useEffect(() => {
    if ((selected?.path ?? null) !== selectedPath) setSelectedPath(selected?.path ?? null);
  }, [selected, selectedPath]);

  const key = selected ? `${repoPath}\n${selected.path}` : '';
  const [regions, setRegions] = useState<Regions>({ key: '', value: null });
  useEffect(() => {
    if (!selected || !selected.exactName) {
      setRegions({ key: '', value: null });
      return;
    }
    let live = true;
    setRegions({ key, value: 'reading' });
    api.conflict_regions({ path: repoPath, file: selected.path }).then(
      (r) => live && setRegions({ key, value: r ?? null }),
      () => live && setRegions({ key, value: null }),
    );
    return () => {
      live = false;
    };
    // The read follows the repository and the selected path only, not
    // each new record a reload brings for the same file.
  }, [api, key]);

  if (files.length === 0) {
    const body =
      operation === 'merge'
        ? 'Write a message to finish the merge.'
        : onContinue
          ? 'Carry on with the rest of the series.'
          : 'Continue the operation from your terminal, or abort it here.';
    return (
      <main className="body conflicted-body resolved">
        <section className="panel">
          <div className="panel-head">
            <span>{operation === 'none' ? 'Conflicts' : operation}</span>
          </div>
          <EmptyState title="Everything is resolved" body={body} centred />
          {operation === 'merge' && (
            <label className="merge-message">
              <span>Merge message</span>
              <textarea
                className="mono"
                aria-label="Merge message"
                spellCheck={false}
                rows={Math.min(12, Math.max(3, message.split('\n').length + 1))}
                value={message}
                disabled={busy}
                onChange={(e) => setTyped(e.target.value)}
              />
            </label>
          )}
          <div className="conflict-actions">
            {canAbort && <AbortButton operation={operation} busy={busy} onAbort={onAbort} />}
            {onSkip && (
              <button type="button" className="button" disabled={busy} onClick={onSkip}>
                Skip this patch
              </button>
            )}
            {operation === 'merge' && (
              <button
                type="button"
                className="button button-primary"
                disabled={busy || message.trim() === ''}
                title={message.trim() === '' ? 'A merge needs a message' : undefined}
                onClick={() => onFinish(message)}
              >
                Commit the merge
              </button>
            )}
            {onContinue && (
              <button type="button" className="button button-primary" disabled={busy} onClick={onContinue}>
                Continue
              </button>
            )}
          </div>
        </section>
      </main>
    );
  }

  const list = regions.key === key && Array.isArray(regions.value) ? regions.value : null;
  return (
    <main className="body conflicted-body">
      <section className="panel conflict-list">
        <div className="panel-head">
          <span>Conflicts · {operation}</span>
          <span className="num">{files.length}</span>
        </div>
        <div className="panel-scroll">
          {files.map((f) => (
            <button
              key={f.path}
              type="button"
              className={f.path === selected?.path ? 'conflict-row active' : 'conflict-row'}
              aria-current={f.path === selected?.path ? 'true' : undefined}
              onClick={() => setSelectedPath(f.path)}
            >
              <StartCut className="path" text={f.path} />
              <span className="kind">{f.kind}</span>
            </button>
          ))}
        </div>
        {canAbort && (
          <div className="conflict-actions">
            <AbortButton operation={operation} busy={busy} onAbort={onAbort} />
          </div>
        )}
      </section>
      <section className="panel conflict-file">
        {!selected ? (
          <EmptyState title="Pick a file" centred />
        ) : (
          <>
            <div className="diff-head panel-head">
              <span className="mono" title={selected.path}>
                {selected.path}
              </span>
              <span className="tag warn">{selected.kind}</span>
              {list && (
                <div className="seg conflict-view" role="group" aria-label="Conflict view">
                  <button type="button" className={mode === 'regions' ? 'on' : ''} aria-pressed={mode === 'regions'} onClick={() => setMode('regions')}>
                    By disagreement
                  </button>
                  <button type="button" className={mode === 'sides' ? 'on' : ''} aria-pressed={mode === 'sides'} onClick={() => setMode('sides')}>
                    Whole file
                  </button>
                </div>
              )}
            </div>
            {!selected.exactName ? (
              <EmptyState
                title="Resolve this file in a terminal"
                body="Its name is not valid UTF-8, so Velmor cannot name it back to git. Resolve it with git, then come back to finish."
                centred
              />
            ) : list && mode === 'regions' ? (
              <RegionResolver
                key={key}
                regions={list}
                oursLabel={oursLabel}
                theirsLabel={theirsLabel}
                path={selected.path}
                busy={busy}
                onResolve={(content) => onResolveRegions(selected, content)}
              />
            ) : (
              <>
                <div className="conflict-sides">
                  <ConflictSide
                    api={api}
                    repoPath={repoPath}
                    file={selected.path}
                    side="ours"
                    title={oursLabel}
                    present={selected.hasOurs}
                    busy={busy}
                    onTake={() => onResolve(selected, 'ours')}
                  />
                  <ConflictSide
                    api={api}
                    repoPath={repoPath}
                    file={selected.path}
                    side="base"
                    title="before either change"
                    present={selected.hasBase}
                    busy={busy}
                  />
                  <ConflictSide
                    api={api}
                    repoPath={repoPath}
                    file={selected.path}
                    side="theirs"
                    title={theirsLabel}
                    present={selected.hasTheirs}
                    busy={busy}
                    onTake={() => onResolve(selected, 'theirs')}
                  />
                </div>
                <div className="conflict-actions">
                  <span className="conflict-hint">Or edit the file yourself, then:</span>
                  <button type="button" className="button" disabled={busy} onClick={() => onResolve(selected, 'worktree')}>
                    Mark resolved
                  </button>
                </div>
              </>
            )}
          </>
        )}
      </section>
    </main>
  );
}
