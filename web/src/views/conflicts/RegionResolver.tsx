// A conflicted file cut into settled stretches and disagreements, with a
// choice for each disagreement and the button that writes the result.
import { useMemo, useState } from 'react';
import type { RegionDto } from '../../generated/commands';
import { highlightLine, languageForPath } from '../diff/syntax';
import {
  assemble,
  choiceLabels,
  foldSettled,
  hunkPositions,
  startingEdit,
  undecided,
  type Choices,
  type Edits,
  type RegionChoice,
} from './regions';

interface Props {
  regions: RegionDto[];
  oursLabel: string;
  theirsLabel: string;
  path: string;
  busy: boolean;
  onResolve: (content: string) => void;
}

export function RegionLine({ text, grammar }: { text: string; grammar: string | null }) {
  if (text === '') {
    return (
      <div className="region-line">
        <code> </code>
      </div>
    );
  }
  return (
    <div className="region-line">
      <code>
        {highlightLine(text, grammar).map((p, i) =>
          p.cls ? (
            <span key={i} className={p.cls}>
              {p.text}
            </span>
          ) : (
            <span key={i}>{p.text}</span>
          ),
        )}
      </code>
    </div>
  );
}

function SettledRegion({ lines, grammar }: { lines: string[]; grammar: string | null }) {
  const { head, hidden, tail } = foldSettled(lines);
  return (
    <div className="region settled">
      {head.map((l, i) => (
        <RegionLine key={`h${i}`} text={l} grammar={grammar} />
      ))}
      {hidden > 0 && <div className="region-fold">{hidden} more lines</div>}
      {tail.map((l, i) => (
        <RegionLine key={`t${i}`} text={l} grammar={grammar} />
      ))}
    </div>
  );
}

interface HunkProps {
  ours: string[];
  theirs: string[];
  base: string[] | null;
  choice: RegionChoice | undefined;
  oursLabel: string;
  theirsLabel: string;
  grammar: string | null;
  /** The user's own text, once written. */
  edit: string | undefined;
  onChoose: (choice: RegionChoice | undefined) => void;
  onEdit: (text: string) => void;
}

function HunkRegion({ ours, theirs, base, choice, oursLabel, theirsLabel, grammar, edit, onChoose, onEdit }: HunkProps) {
  const [showBase, setShowBase] = useState(false);
  const pick = (c: RegionChoice) => onChoose(choice === c ? undefined : c);
  const button = (c: RegionChoice, label: string, title?: string) => (
    <button
      type="button"
      className={choice === c ? 'region-pick on' : 'region-pick'}
      aria-pressed={choice === c}
      title={title}
      onClick={() => pick(c)}
    >
      {label}
    </button>
  );
  const side = (cls: 'ours' | 'theirs', name: string, lines: string[], dropped: boolean) => (
    <div className={`region-side ${cls}${dropped ? ' dropped' : ''}`}>
      <div className="region-side-name">{name}</div>
      {lines.length === 0 ? (
        <div className="region-empty">nothing on this side</div>
      ) : (
        lines.map((l, i) => <RegionLine key={i} text={l} grammar={grammar} />)
      )}
    </div>
  );
  return (
    <div className={choice ? 'region hunk decided' : 'region hunk'}>
      <div className="region-bar">
        <span className="region-state">{choiceLabels[choice ?? 'none']}</span>
        <span className="spacer" />
        {base && base.length > 0 && (
          <button
            type="button"
            className={showBase ? 'region-pick on' : 'region-pick'}
            aria-pressed={showBase}
            onClick={() => setShowBase((v) => !v)}
          >
            Before either
          </button>
        )}
        {button('ours', oursLabel)}
        {button('theirs', theirsLabel)}
        {button('both', 'Both', `${oursLabel}, then ${theirsLabel}`)}
        {button('theirs-first', 'Both, other way', `${theirsLabel}, then ${oursLabel}`)}
        {button('edited', 'Edit', 'Write this part yourself')}
      </div>
      {showBase && base && (
        <div className="region-side base">
          <div className="region-side-name">before either change</div>
          {base.map((l, i) => (
            <RegionLine key={i} text={l} grammar={grammar} />
          ))}
        </div>
      )}
      {side('ours', oursLabel, ours, choice === 'theirs' || choice === 'edited')}
      {side('theirs', theirsLabel, theirs, choice === 'ours' || choice === 'edited')}
      {choice === 'edited' && (
        <textarea
          className="region-edit"
          aria-label="Your version of this part"
          spellCheck={false}
          autoFocus
          value={edit ?? startingEdit({ ours, theirs })}
          rows={Math.max(2, (edit ?? startingEdit({ ours, theirs })).split('\n').length)}
          onChange={(e) => onEdit(e.target.value)}
        />
      )}
    </div>
  );
}

export function RegionResolver({ regions, oursLabel, theirsLabel, path, busy, onResolve }: Props) {
  const [choices, setChoices] = useState<Choices>({});
  const [edits, setEdits] = useState<Edits>({});
  const grammar = useMemo(() => languageForPath(path), [path]);
  const total = hunkPositions(regions).length;
  const left = undecided(regions, choices);
  const content = left === 0 ? assemble(regions, choices, edits) : null;
  return (
    <div className="regions">
      <div className="regions-scroll">
        {regions.map((r, i) =>
          r.kind === 'settled' ? (
            <SettledRegion key={i} lines={r.lines} grammar={grammar} />
          ) : (
            <HunkRegion
              key={i}
              ours={r.ours}
              theirs={r.theirs}
              base={r.base}
              choice={choices[i]}
              oursLabel={oursLabel}
              theirsLabel={theirsLabel}
              grammar={grammar}
              edit={edits[i]}
              onChoose={(c) => setChoices((prev) => ({ ...prev, [i]: c }))}
              onEdit={(text) => setEdits((prev) => ({ ...prev, [i]: text }))}
            />
          ),
        )}
      </div>
      <div className="regions-foot">
        <span className="regions-left">{left === 0 ? `All ${total} decided` : `${left} of ${total} still to decide`}</span>
        <button
          type="button"
          className="button button-primary"
          disabled={busy || left > 0}
          title={left > 0 ? 'Every disagreement has to be decided first' : 'Write the file and mark it resolved'}
          onClick={() => {
            if (content !== null) onResolve(content);
          }}
        >
          Resolve this file
        </button>
      </div>
    </div>
  );
}
