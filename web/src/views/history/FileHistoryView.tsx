// The commits that changed one file, newest first.
import type { TouchDto } from '../../api';
import { relativeTime, shortAuthor } from '../../lib/format';

interface Props {
  touches: TouchDto[];
  selected: string | null;
  onSelectCommit: (id: string) => void;
}

export function FileHistoryView({ touches, selected, onSelectCommit }: Props) {
  return (
    <div className="past">
      {touches.map((t) => (
        <button
          key={t.commit}
          type="button"
          className={t.commit === selected ? 'past-row selected' : 'past-row'}
          title={t.summary}
          onClick={() => onSelectCommit(t.commit)}
        >
          <span className="hash">{t.short}</span>
          <span className="summary" dir="auto">{t.summary || <em>(no message)</em>}</span>
          <span className="who">{shortAuthor(t.author)}</span>
          <span className="count added">{t.additions > 0 ? `+${t.additions}` : ''}</span>
          <span className="count removed">{t.deletions > 0 ? `−${t.deletions}` : ''}</span>
          <span className="when">{relativeTime(t.time)}</span>
        </button>
      ))}
    </div>
  );
}
