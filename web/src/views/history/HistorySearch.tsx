// The search field over the history and the commits it finds.
import { forwardRef } from 'react';
import type { RowDto } from '../../api';
import { relativeTime } from '../../lib/format';
import './history.css';
import { Tooltip } from '../../ui/primitives';

interface BoxProps {
  query: string;
  count: number;
  total: number;
  onQuery: (query: string) => void;
  onClose: () => void;
}

export const HistorySearchBox = forwardRef<HTMLInputElement, BoxProps>(function HistorySearchBox(
  { query, count, total, onQuery, onClose },
  ref,
) {
  return (
    <div className="history-search">
      <input
        ref={ref}
        type="text"
        value={query}
        placeholder="Find a commit — message, author, hash or tag"
        aria-label="Search commits"
        spellCheck={false}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      {query.trim() !== '' && (
        <span className="search-count">
          {count} of {total}
        </span>
      )}
      <Tooltip label="Close the search and go back to the graph (Esc)">
        <button type="button" className="search-close" aria-label="Close search" onClick={onClose}>
          ×
        </button>
      </Tooltip>
    </div>
  );
});

interface ResultsProps {
  rows: RowDto[];
  selected: string | null;
  onSelect: (id: string) => void;
}

export function HistorySearchResults({ rows, selected, onSelect }: ResultsProps) {
  if (rows.length === 0) return <p className="search-none">Nothing matches.</p>;
  return (
    <div className="search-results panel-scroll">
      {rows.map((r) => (
        <button
          key={r.id}
          type="button"
          className={r.id === selected ? 'search-row selected' : 'search-row'}
          title={r.summary}
          onClick={() => onSelect(r.id)}
        >
          {r.refs.map((f) => (
            <span key={`${f.kind}:${f.name}`} className={`ref ref-${f.kind}`}>
              {f.name}
            </span>
          ))}
          <span className="summary" dir="auto">{r.summary}</span>
          <span className="author">{r.author}</span>
          <span className="time">{relativeTime(r.time)}</span>
          <span className="hash">{r.short}</span>
        </button>
      ))}
    </div>
  );
}
