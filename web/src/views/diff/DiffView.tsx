// One file's diff, unified or split, with word highlights and syntax colours;
// rows are windowed so that very long diffs stay responsive. Picking hunks or
// lines is offered only where the caller passes `picking`.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { FileDiffDto } from '../../generated/commands';
import { DEFAULT_DIFF, type DiffOptions } from '../../state/session';
import { EmptyState } from '../../ui/primitives';
import { canPick, linesRequest, picksOf, stageHunkLabel, stageLinesLabel, togglePick, type LinePlace, type Picks } from './picks';
import { languageForPath } from './syntax';
import { diffItems, drawnPieces, hunkAt, ItemHeights, segmentsOf, type DiffItem } from './layout';
import type { DiffLineDto, HunkDto } from './wordDiff';
import './diff.css';

export interface DiffViewProps {
  diff: FileDiffDto;
  /** The display options; the defaults when not given. */
  options?: DiffOptions;
  /** Staging by hunk or line; absent for read-only diffs (commits, comparisons). */
  picking?: {
    /** The diff shows staged changes: the buttons then unstage. */
    staged: boolean;
    /** Called with a hunk's header as received and the stage flag; without it no hunk button is drawn. */
    onHunk?: (header: string, stage: boolean) => void;
    /** Called with a hunk's header, its picked line indices ascending and the stage flag; without it lines cannot be picked. */
    onLines?: (header: string, lines: number[], stage: boolean) => void;
  };
  /** Disables the staging buttons while an action runs. */
  busy?: boolean;
}

/** Estimated heights until an item is drawn and measured (the style sheet gives these). */
const HEADER_HEIGHT = 30;
const LINE_HEIGHT = 20;
/** Widths in pixels the style sheet gives a line number cell, the marker, the code's right padding and a code character. */
const CELL_GUTTER = 47;
const MARKER_WIDTH = 18;
const CODE_PADDING = 16;
const CHAR_WIDTH = 7.7;
/** Items drawn beyond each edge of the visible part. */
const OVERSCAN = 24;
/** Assumed pane height before the pane has been measured. */
const FALLBACK_VIEWPORT = 800;

/** Rough width of the code cell in characters, for estimating wrapped rows (0: no wrapping). */
function codeColumns(mode: 'unified' | 'split', paneWidth: number): number {
  if (paneWidth <= 0) return 0;
  const column = mode === 'split' ? paneWidth / 2 : paneWidth;
  return Math.max(8, Math.floor((column - CELL_GUTTER * (mode === 'split' ? 1 : 2) - MARKER_WIDTH - CODE_PADDING) / CHAR_WIDTH));
}

/** The height an item is expected to take: a wrapped line as many rows as its text needs. */
function estimateHeight(diff: FileDiffDto, it: DiffItem, columns: number): number {
  if (it.kind === 'header') return HEADER_HEIGHT;
  if (columns <= 0) return LINE_HEIGHT;
  const lines = diff.hunks[it.hunk].lines;
  const length = it.kind === 'line' ? lines[it.line].content.length : Math.max(it.left === null ? 0 : lines[it.left].content.length, it.right === null ? 0 : lines[it.right].content.length);
  return LINE_HEIGHT * Math.max(1, Math.ceil(length / columns));
}

function kindOf(origin: string): 'add' | 'del' | 'ctx' {
  return origin === '+' ? 'add' : origin === '-' ? 'del' : 'ctx';
}

export function DiffView({ diff, options = DEFAULT_DIFF, picking, busy = false }: DiffViewProps) {
  const [picks, setPicks] = useState<Picks | null>(null);
  const staged = picking?.staged ?? false;
  // Picks belong to one file and side; a re-read of the same diff keeps them.
  useEffect(() => setPicks(null), [diff.path, staged]);

  if (diff.binary) return <EmptyState title="Binary file" body="Nothing to show for this one." centred />;
  if (diff.hunks.length === 0) return <EmptyState title="No changes in this file" centred />;
  // Another file or side starts at the top; a re-read of the same one keeps its place.
  return <DiffBody key={`${staged}:${diff.path}`} diff={diff} options={options} picking={picking} busy={busy} picks={picks} setPicks={setPicks} />;
}

interface BodyProps {
  diff: FileDiffDto;
  options: DiffOptions;
  picking: DiffViewProps['picking'];
  busy: boolean;
  picks: Picks | null;
  setPicks: (p: Picks | null) => void;
}

function DiffBody({ diff, options, picking, busy, picks, setPicks }: BodyProps) {
  const mode = options.mode === 'split' ? 'split' : 'unified';
  const wrap = mode === 'unified' && options.wrap;
  const grammar = useMemo(() => languageForPath(diff.path), [diff.path]);
  const { items, spans } = useMemo(() => diffItems(diff, mode, options.ignoreWhitespace), [diff, mode, options.ignoreWhitespace]);

  const scroller = useRef<HTMLDivElement>(null);
  const windowRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState({ width: 0, height: 0 });
  const [, setMeasured] = useState(0);
  const heights = useMemo(
    () => new ItemHeights(items.map((it) => estimateHeight(diff, it, wrap || mode === 'split' ? codeColumns(mode, viewport.width) : 0))),
    // Wrapped rows change height with the pane's width: estimate and measure them again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, wrap || mode === 'split' ? viewport.width : 0],
  );

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setViewport((v) => (v.width === el.clientWidth && v.height === el.clientHeight ? v : { width: el.clientWidth, height: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const [first, end] = heights.range(scrollTop, viewport.height || FALLBACK_VIEWPORT, OVERSCAN);

  // Measure what was drawn; a height that differs from the estimate moves
  // everything after it, so draw again with the new offsets.
  useLayoutEffect(() => {
    const host = windowRef.current;
    if (!host) return;
    let changed = false;
    host.querySelectorAll<HTMLElement>('[data-item]').forEach((el) => {
      if (heights.measure(Number(el.dataset.item), el.offsetHeight)) changed = true;
    });
    if (changed) setMeasured((n) => n + 1);
  });

  const onPick = useCallback(
    (header: string, index: number) => setPicks(togglePick(picks, header, index)),
    [picks, setPicks],
  );
  const canPickLines = !!picking?.onLines;
  const staged = picking?.staged ?? false;

  // The visible items, grouped by hunk; the first group also carries its
  // hunk's header when that header has scrolled away, held at the top.
  const groups: { hunk: number; stuck: boolean; items: [number, DiffItem][] }[] = [];
  for (let i = first; i < end; i++) {
    const it = items[i];
    const last = groups[groups.length - 1];
    if (last && last.hunk === it.hunk) last.items.push([i, it]);
    else {
      const span = spans[hunkAt(spans, i)];
      groups.push({ hunk: it.hunk, stuck: groups.length === 0 && span.header >= 0 && span.header < i, items: [[i, it]] });
    }
  }

  const header = (h: number, stuck: boolean, index?: number) => {
    const hunk = diff.hunks[h];
    return (
      <HunkHeader
        key={stuck ? `stuck-${h}` : `h-${h}`}
        hunk={hunk}
        index={index}
        stuck={stuck}
        staged={staged}
        busy={busy}
        picked={picksOf(picks, hunk.header).length}
        onHunk={picking?.onHunk}
        onLines={
          picking?.onLines
            ? () => {
                const req = linesRequest(picks, staged);
                if (!req || req.header !== hunk.header) return;
                setPicks(null);
                picking.onLines?.(req.header, req.lines, req.stage);
              }
            : undefined
        }
        onClear={() => setPicks(null)}
      />
    );
  };

  return (
    <div
      className={`diff ${mode}${wrap ? ' wrap' : ''}`}
      ref={scroller}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div className="diff-space" style={{ height: heights.total() }}>
        <div style={{ height: heights.offset(first) }} aria-hidden="true" />
        <div className="diff-window" ref={windowRef}>
          {groups.map((g) => {
            const hunk = diff.hunks[g.hunk];
            const picked = picksOf(picks, hunk.header);
            return (
              <div className="hunk" key={g.hunk}>
                {g.stuck && header(g.hunk, true)}
                {g.items.map(([i, it]) => {
                  if (it.kind === 'header') return header(g.hunk, false, i);
                  if (it.kind === 'line') {
                    const line = hunk.lines[it.line];
                    return (
                      <UnifiedLine
                        key={`l-${g.hunk}-${it.line}`}
                        item={i}
                        hunk={hunk}
                        index={it.line}
                        line={line}
                        grammar={grammar}
                        picked={picked.includes(it.line)}
                        pickable={canPickLines && canPick(line.origin, 'unified')}
                        onPick={onPick}
                      />
                    );
                  }
                  return (
                    <div className="split-row" key={`r-${g.hunk}-${it.left ?? 'n'}-${it.right ?? 'n'}`} data-item={i}>
                      <SplitCell hunk={hunk} index={it.left} place="left" grammar={grammar} picked={it.left !== null && picked.includes(it.left)}
                        canPickLines={canPickLines} onPick={onPick} />
                      <SplitCell hunk={hunk} index={it.right} place="right" grammar={grammar} picked={it.right !== null && picked.includes(it.right)}
                        canPickLines={canPickLines} onPick={onPick} />
                    </div>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

interface HunkHeaderProps {
  hunk: HunkDto;
  /** The item index when drawn in its place (measured); none while held at the top. */
  index?: number;
  stuck: boolean;
  staged: boolean;
  busy: boolean;
  picked: number;
  onHunk?: (header: string, stage: boolean) => void;
  onLines?: () => void;
  onClear: () => void;
}

function HunkHeader({ hunk, index, stuck, staged, busy, picked, onHunk, onLines, onClear }: HunkHeaderProps) {
  return (
    <div className={stuck ? 'hunk-header stuck' : 'hunk-header'} data-item={index}>
      <span className="hunk-range">{hunk.header}</span>
      {picked > 0 && onLines ? (
        <span className="hunk-actions">
          <button type="button" className="hunk-action primary" disabled={busy} onClick={onLines}>
            {stageLinesLabel(staged, picked)}
          </button>
          <button type="button" className="hunk-action" disabled={busy} onClick={onClear}>
            Clear
          </button>
        </span>
      ) : onHunk ? (
        <button type="button" className="hunk-action" disabled={busy} onClick={() => onHunk(hunk.header, !staged)}>
          {stageHunkLabel(staged)}
        </button>
      ) : null}
    </div>
  );
}

interface LineMarkerProps {
  origin: string;
  pickable: boolean;
  picked: boolean;
  onPick: () => void;
}

function LineMarker({ origin, pickable, picked, onPick }: LineMarkerProps) {
  if (pickable) {
    return (
      <button type="button" className="marker pickable" aria-pressed={picked} aria-label={picked ? 'Leave this line' : 'Pick this line'} onClick={onPick}>
        {picked ? '✓' : origin}
      </button>
    );
  }
  return <span className="marker">{origin === ' ' ? '' : origin}</span>;
}

const CodeCell = memo(function CodeCell({ hunk, index, line, grammar }: { hunk: HunkDto; index: number; line: DiffLineDto; grammar: string | null }) {
  const pieces = drawnPieces(line, grammar, segmentsOf(hunk, index));
  const kind = kindOf(line.origin);
  if (pieces.length === 0 || (pieces.length === 1 && pieces[0].text === '')) return <span className="code"> </span>;
  return (
    <span className="code">
      {pieces.map((p, k) =>
        p.changed ? (
          <mark key={k} className={p.cls ? `word ${kind} ${p.cls}` : `word ${kind}`}>
            {p.text}
          </mark>
        ) : (
          <span key={k} className={p.cls ?? undefined}>
            {p.text}
          </span>
        ),
      )}
    </span>
  );
});

interface UnifiedLineProps {
  item: number;
  hunk: HunkDto;
  index: number;
  line: DiffLineDto;
  grammar: string | null;
  picked: boolean;
  pickable: boolean;
  onPick: (header: string, index: number) => void;
}

const UnifiedLine = memo(function UnifiedLine({ item, hunk, index, line, grammar, picked, pickable, onPick }: UnifiedLineProps) {
  return (
    <div className={`diff-line ${kindOf(line.origin)}${picked ? ' picked' : ''}`} data-item={item}>
      <span className="lineno">{line.oldLine ?? ''}</span>
      <span className="lineno">{line.newLine ?? ''}</span>
      <LineMarker origin={line.origin} pickable={pickable} picked={picked} onPick={() => onPick(hunk.header, index)} />
      <CodeCell hunk={hunk} index={index} line={line} grammar={grammar} />
    </div>
  );
});

interface SplitCellProps {
  hunk: HunkDto;
  index: number | null;
  place: Exclude<LinePlace, 'unified'>;
  grammar: string | null;
  picked: boolean;
  canPickLines: boolean;
  onPick: (header: string, index: number) => void;
}

function SplitCell({ hunk, index, place, grammar, picked, canPickLines, onPick }: SplitCellProps) {
  if (index === null) {
    return (
      <div className="diff-line none">
        <span className="lineno" />
        <span className="marker" />
        <span className="code" />
      </div>
    );
  }
  const line = hunk.lines[index];
  const kind = line.origin === '-' && place === 'left' ? 'del' : line.origin === '+' && place === 'right' ? 'add' : 'ctx';
  const number = place === 'left' ? line.oldLine : line.newLine;
  return (
    <div className={`diff-line ${kind}${picked ? ' picked' : ''}`}>
      <span className="lineno">{number ?? ''}</span>
      <LineMarker origin={line.origin} pickable={canPickLines && canPick(line.origin, place)} picked={picked} onPick={() => onPick(hunk.header, index)} />
      <CodeCell hunk={hunk} index={index} line={line} grammar={grammar} />
    </div>
  );
}
