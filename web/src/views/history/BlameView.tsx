// Who last changed each line of a file: one block per run of lines.
import type { BlameRunDto } from '../../api';
import { relativeTime, shortAuthor } from '../../lib/format';

interface Props {
  runs: BlameRunDto[];
  onSelectCommit: (id: string) => void;
}

export function BlameView({ runs, onSelectCommit }: Props) {
  return (
    <div className="blame">
      {runs.map((run) => (
        <div key={`${run.start}:${run.commit}`} className="blame-run">
          <button
            type="button"
            className="blame-who"
            title={`${run.summary}\n${run.author} · ${run.short}`}
            onClick={() => onSelectCommit(run.commit)}
          >
            <span className="hash">{run.short}</span>
            <span className="who">{shortAuthor(run.author)}</span>
            <span className="when">{relativeTime(run.time)}</span>
          </button>
          <div className="blame-lines">
            {run.lines.map((text, i) => (
              <div key={i} className="blame-line">
                <span className="n">{run.start + i}</span>
                <code>{text === '' ? ' ' : text}</code>
              </div>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
