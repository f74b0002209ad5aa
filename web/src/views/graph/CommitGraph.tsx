// The history: virtualised rows beside one canvas with the lanes.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { GraphDto, RowDto } from '../../api';
import { localDateTime, relativeTime, shortAuthor } from '../../lib/format';
import { graphLines } from '../../lib/graphText';
import { Avatar } from '../Avatar';
import type { MenuEvent } from '../menus/ContextMenuHost';
import { isMenuKey } from '../menus/keys';
import {
  bandAround,
  followBand,
  keyMove,
  laneAt,
  laneColour,
  laneColumn,
  pageSize,
  paintGraph,
  readPalette,
  readRowHeight,
  sameHover,
  sizeCanvas,
  type Band,
  type LaneHover,
} from './geometry';

export const REF_TIPS: Record<string, string> = {
  head: 'The branch you are on',
  branch: 'A local branch — where work is going',
  remote: 'A branch on the remote, as this machine last saw it',
  tag: 'A tag — a name for where something was, which does not move',
};

interface GraphRowProps {
  row: RowDto;
  top: number;
  indent: number;
  selected: boolean;
  onSelect: (id: string) => void;
  onMenu?: (e: MenuEvent, row: RowDto) => void;
}

// Each row's tooltip, written once per row object.
const tooltips = new WeakMap<RowDto, string>();

export function rowTooltip(row: RowDto): string {
  const had = tooltips.get(row);
  if (had !== undefined) return had;
  const lines = [
    row.summary || '(no message)',
    '',
    `${row.short}  ${row.author}`,
    localDateTime(row.time),
  ];
  if (row.refs.length) lines.push(row.refs.map((r) => r.name).join('  '));
  const text = lines.join('\n');
  tooltips.set(row, text);
  return text;
}

export const GraphRow = memo(function GraphRow({ row, top, indent, selected, onSelect, onMenu }: GraphRowProps) {
  return (
    <div
      className="row"
      role="option"
      aria-selected={selected}
      style={{ top, paddingLeft: indent }}
      title={rowTooltip(row)}
      onClick={() => onSelect(row.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        onSelect(row.id);
        onMenu?.(e, row);
      }}
    >
      {row.refs.map((r) => (
        <span key={`${r.kind}:${r.name}`} className={`ref ref-${r.kind}`} title={REF_TIPS[r.kind] ?? r.kind}>
          {r.kind === 'tag' && <span aria-hidden="true">⌾ </span>}
          {r.name}
        </span>
      ))}
      <span className="summary" dir="auto">{row.summary ? row.summary : <em>(no message)</em>}</span>
      <span className="author">
        <Avatar name={row.author} email={row.email} size={16} />
        <span className="author-name">{shortAuthor(row.author)}</span>
      </span>
      <span className="time">{relativeTime(row.time)}</span>
      <span className="hash mono">{row.short}</span>
    </div>
  );
});

export interface CommitGraphProps {
  graph: GraphDto;
  selected: string | null;
  onSelect: (id: string) => void;
  landings: { from: string; to: string }[];
  onMenu?: (e: MenuEvent, row: RowDto) => void;
  onOpen?: (id: string) => void;
  /** Moving down past the last row of a graph cut short of the whole history. */
  onPastEnd?: () => void;
  /** The theme in force; the lane colours are read again when it changes. */
  theme?: string;
}

const isTyping = (t: EventTarget | null): boolean => {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
};

export function CommitGraph({ graph, selected, onSelect, landings, onMenu, onOpen, onPastEnd, theme }: CommitGraphProps) {
  const rows = graph.rows;
  const laneCount = Math.max(1, graph.laneCount);
  const wrap = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [rowHeight, setRowHeight] = useState(26);
  // The rows laid out and painted: a band around the viewport, renewed only
  // when the view nears its edge, so that most scroll steps change nothing
  // here and the engine moves the rows and the canvas with the list.
  const [band, setBand] = useState<Band>(() => bandAround(0, 0, 26, rows.length));
  const [hasMore, setHasMore] = useState(false);
  const scrollTop = useRef(0);
  const [viewport, setViewport] = useState({ width: 0, height: 0 });
  const [hover, setHover] = useState<LaneHover | null>(null);
  const [palette, setPalette] = useState<string[]>([]);
  const [schemeTick, setSchemeTick] = useState(0);

  // One map from id to row index per graph, and its lines as typed arrays.
  const index = useMemo(() => new Map(rows.map((r, i) => [r.id, i])), [rows]);
  const lines = useMemo(() => graphLines(graph), [graph]);
  // Bounded so that every row's summary keeps its room; rows never scroll
  // sideways, so each dot stays beside its row's text.
  const indent = laneColumn(laneCount, viewport.width);
  const selectedIndex = selected ? index.get(selected) ?? -1 : -1;

  // Row height once; the size of the scroll container followed.
  useLayoutEffect(() => {
    setRowHeight(readRowHeight());
    const el = wrap.current;
    if (!el) return;
    const measure = () => setViewport((v) => (v.width === el.clientWidth && v.height === el.clientHeight ? v : { width: el.clientWidth, height: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The desktop's colour scheme can change the palette under the "system" theme.
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    const on = () => setSchemeTick((t) => t + 1);
    mq.addEventListener?.('change', on);
    return () => mq.removeEventListener?.('change', on);
  }, []);

  useLayoutEffect(() => {
    const next = readPalette();
    setPalette((p) => (p.length === next.length && p.every((c, i) => c === next[i]) ? p : next));
  }, [viewport.width, theme, schemeTick]);

  // The band for the scroll position, kept while it serves: renewed here
  // for new rows or a new size (React renders again before anything is
  // shown), and on scrolling.
  const held = followBand(band, scrollTop.current, viewport.height, rowHeight, rows.length);
  if (held !== band) setBand(held);
  const follow = useCallback(
    (top: number) => {
      scrollTop.current = top;
      const n = rows.length;
      const h = viewport.height;
      setBand((b) => followBand(b, top, h, rowHeight, n));
      setHasMore(h > 0 && top + h < n * rowHeight - 1);
    },
    [rows.length, viewport.height, rowHeight],
  );
  useLayoutEffect(() => {
    follow(wrap.current?.scrollTop ?? 0);
  }, [follow]);

  // Painting the band, placed and painted in one go before the frame shows.
  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || viewport.height === 0 || !palette.length) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.min(viewport.width, indent);
    const top = band.first * rowHeight;
    const height = (band.end - band.first) * rowHeight;
    sizeCanvas(c, width, height, ratio);
    c.style.top = `${top}px`;
    const ctx = c.getContext('2d');
    if (!ctx) return;
    paintGraph(ctx, {
      rows, lines, index, first: band.first, end: band.end, top, rowHeight, width, height, ratio,
      selected, palette, landings, hover,
    });
  }, [rows, lines, index, band, rowHeight, viewport, indent, selected, palette, landings, hover]);

  // Keys anywhere in the window while the graph is shown.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
      const move = keyMove(e.key, selectedIndex, rows.length, pageSize(viewport.height, rowHeight));
      if (!move) return;
      const last = rows.length - 1;
      if (graph.cut && selectedIndex === last && 'index' in move && move.index === last && ['ArrowDown', 'j', 'PageDown', 'End'].includes(e.key)) {
        e.preventDefault();
        onPastEnd?.();
        return;
      }
      if ('open' in move) {
        onOpen?.(rows[move.open].id);
        return;
      }
      e.preventDefault();
      const i = move.index;
      const el = wrap.current;
      if (el) {
        const top = i * rowHeight;
        if (top < el.scrollTop) el.scrollTop = top;
        else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
      }
      onSelect(rows[i].id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [rows, graph.cut, selectedIndex, onSelect, onOpen, onPastEnd, rowHeight, viewport.height]);

  // Bring a newly selected row into view, centred.
  useEffect(() => {
    const el = wrap.current;
    if (!el || !selected || el.clientHeight === 0) return;
    const i = index.get(selected);
    if (i === undefined) return;
    const top = i * rowHeight;
    if (top < el.scrollTop || top + rowHeight > el.scrollTop + el.clientHeight) {
      el.scrollTop = Math.max(0, top - el.clientHeight / 2 + rowHeight / 2);
    }
    // only on a change of the selection
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const onPointerMove = useCallback(
    (e: React.PointerEvent<HTMLDivElement>) => {
      const r = e.currentTarget.getBoundingClientRect();
      const next = laneAt(e.clientX - r.left, e.clientY - r.top, e.currentTarget.scrollTop, rowHeight, rows, laneCount, indent);
      setHover((h) => (sameHover(h, next) ? h : next));
    },
    [rowHeight, rows, laneCount, indent],
  );

  // The menu key opens the selected row's menu beside that row.
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (!onMenu || selectedIndex < 0 || !isMenuKey(e)) return;
    e.preventDefault();
    const el = e.currentTarget;
    const top = selectedIndex * rowHeight;
    if (top < el.scrollTop || top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = Math.max(0, top - el.clientHeight / 2);
    const r = el.getBoundingClientRect();
    const y = r.top + top - el.scrollTop + rowHeight;
    onMenu(
      {
        clientX: Math.round(r.left + indent + 24),
        clientY: Math.round(Math.min(r.bottom, Math.max(r.top, y))),
        preventDefault: () => e.preventDefault(),
        stopPropagation: () => e.stopPropagation(),
      },
      rows[selectedIndex],
    );
  };

  return (
    <div className={hasMore ? 'graph-outer has-more' : 'graph-outer'}>
      {hover && (
        <div
          className="lane-name"
          style={{ top: hover.y, left: indent + 4, borderColor: laneColour(palette, hover.lane) }}
        >
          {hover.name}
        </div>
      )}
      <div
        ref={wrap}
        className="graph-wrap"
        tabIndex={0}
        onScroll={(e) => follow(e.currentTarget.scrollTop)}
        onPointerMove={onPointerMove}
        onPointerLeave={() => setHover(null)}
        onKeyDown={onKeyDown}
      >
        <canvas ref={canvas} className="graph-canvas" aria-hidden="true" />
        <div className="rows" role="listbox" aria-label="Commits" style={{ height: rows.length * rowHeight }}>
          {rows.slice(band.first, band.end).map((row, k) => (
            <GraphRow
              key={row.id}
              row={row}
              top={(band.first + k) * rowHeight}
              indent={indent}
              selected={row.id === selected}
              onSelect={onSelect}
              onMenu={onMenu}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
