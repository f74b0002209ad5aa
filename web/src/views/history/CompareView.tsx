// Two revisions side by side: every file that differs between them, with its
// line counts, and the diff of the one picked.
import type { FileChangeDto, FileDiffDto } from '../../api';
import type { DiffOptions } from '../../state/session';
import { counted } from '../../lib/format';
import { EmptyState, Tooltip } from '../../ui/primitives';
import { DiffView } from '../diff/DiffView';
import { ChangedFileRow } from '../detail/ChangedFileRow';
import './history.css';

/** Comparisons always show the diff view's defaults, whatever the user chose elsewhere. */
export const COMPARE_DIFF_OPTIONS: DiffOptions = { mode: 'unified', wrap: false, ignoreWhitespace: false };

export interface CompareViewProps {
  from: string;
  to: string;
  files: FileChangeDto[];
  selected: string | null;
  diff: FileDiffDto | null;
  error: string | null;
  busy: boolean;
  suggestions: string[];
  onFrom: (text: string) => void;
  onTo: (text: string) => void;
  onSwap: () => void;
  onSelect: (path: string) => void;
  onClose: () => void;
}

export function CompareView(p: CompareViewProps) {
  const additions = p.files.reduce((n, f) => n + f.additions, 0);
  const deletions = p.files.reduce((n, f) => n + f.deletions, 0);
  return (
    <div className="compare">
      <div className="compare-bar">
        <datalist id="compare-revisions">
          {p.suggestions.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
        <label className="compare-field">
          <span>From</span>
          <input
            type="text"
            value={p.from}
            placeholder="main"
            aria-label="Compare from"
            spellCheck={false}
            list="compare-revisions"
            onChange={(e) => p.onFrom(e.target.value)}
          />
        </label>
        <Tooltip label="Swap the two sides">
          <button type="button" className="swap" aria-label="Swap" onClick={p.onSwap}>
            ⇄
          </button>
        </Tooltip>
        <label className="compare-field">
          <span>To</span>
          <input
            type="text"
            value={p.to}
            placeholder="HEAD"
            aria-label="Compare to"
            spellCheck={false}
            list="compare-revisions"
            onChange={(e) => p.onTo(e.target.value)}
          />
        </label>
        <span className="compare-stat">
          {counted(p.files.length, 'file')} <span className="added">{`+${additions}`}</span>{' '}
          <span className="removed">{`−${deletions}`}</span>
        </span>
        <Tooltip label="Close the comparison">
          <button type="button" className="button button-small" aria-label="Done" onClick={p.onClose}>
            Done
          </button>
        </Tooltip>
      </div>
      <div className="compare-body">
        <section className="panel compare-files">
          <div className="panel-head">
            <span>Changed</span>
            <span className="num">{p.files.length}</span>
          </div>
          <div className="panel-scroll">
            {p.error ? (
              <EmptyState title="Nothing to compare" body={p.error} />
            ) : p.files.length === 0 ? (
              p.busy ? (
                <EmptyState title="Comparing…" />
              ) : (
                <EmptyState title="No differences" body="These two revisions have identical trees." />
              )
            ) : (
              p.files.map((f) => (
                <ChangedFileRow key={f.path} file={f} selected={f.path === p.selected} onSelect={() => p.onSelect(f.path)} />
              ))
            )}
          </div>
        </section>
        <section className="panel compare-diff">
          {!p.selected ? (
            <EmptyState title="Pick a file to see what changed between them" centred />
          ) : p.diff ? (
            <DiffView diff={p.diff} options={COMPARE_DIFF_OPTIONS} />
          ) : (
            <EmptyState title={`Reading ${p.selected}…`} centred />
          )}
        </section>
      </div>
    </div>
  );
}
