// The command palette: a filtered, ranked list of everything the user can
// do, run by Enter or a click. Only the rows in view are drawn, so a list of
// thousands of branch commands ranks and redraws within a frame.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { KeyCap } from '../../ui/primitives';
import { matchText, rankCommands, type PaletteCommand } from './commands';
import './palette.css';

/** Fixed heights (px) of a group heading and a row; palette.css draws them so. */
export const HEADING_HEIGHT = 26;
export const ROW_HEIGHT = 40;
/** The list's height when the page cannot tell (no layout). */
const FALLBACK_VIEW = 420;
const OVERSCAN = 6;

type Item = { kind: 'heading'; group: string; top: number } | { kind: 'row'; command: PaletteCommand; index: number; top: number };

/** Rows with a heading wherever the group changes from the row before; each with its offset. */
export function layoutItems(ranked: PaletteCommand[]): { items: Item[]; height: number; rowTops: number[] } {
  const items: Item[] = [];
  const rowTops: number[] = [];
  let top = 0;
  let group: string | null = null;
  ranked.forEach((command, index) => {
    if (command.group !== group) {
      group = command.group;
      items.push({ kind: 'heading', group, top });
      top += HEADING_HEIGHT;
    }
    items.push({ kind: 'row', command, index, top });
    rowTops.push(top);
    top += ROW_HEIGHT;
  });
  return { items, height: top, rowTops };
}

/** The first item whose bottom is below `y` (items are in offset order). */
function firstVisible(items: Item[], y: number): number {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const it = items[mid];
    const bottom = it.top + (it.kind === 'heading' ? HEADING_HEIGHT : ROW_HEIGHT);
    if (bottom <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function CommandPalette({ commands, onClose }: { commands: PaletteCommand[]; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(FALLBACK_VIEW);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const texts = useMemo(() => commands.map(matchText), [commands]);
  const ranked = useMemo(() => rankCommands(query, commands, texts), [query, commands, texts]);
  const { items, height, rowTops } = useMemo(() => layoutItems(ranked), [ranked]);
  const current = ranked.length === 0 ? -1 : Math.min(active, ranked.length - 1);

  useEffect(() => input.current?.focus(), []);
  useLayoutEffect(() => {
    const h = list.current?.clientHeight;
    if (h) setViewHeight(h);
  }, [ranked.length]);

  // The first row is active after every change of the text, scrolled to the top.
  const onType = (text: string) => {
    setQuery(text);
    setActive(0);
    if (list.current) list.current.scrollTop = 0;
    setScrollTop(0);
  };

  // Keeps the active row in view with the least movement.
  const reveal = (index: number) => {
    const el = list.current;
    if (!el || index < 0) return;
    const top = rowTops[index];
    // A heading right above the row shows with it when scrolling up.
    const headed = index === 0 || ranked[index - 1].group !== ranked[index].group ? top - HEADING_HEIGHT : top;
    const view = el.clientHeight || viewHeight;
    let next = el.scrollTop;
    if (headed < next) next = Math.max(0, headed);
    else if (top + ROW_HEIGHT > next + view) next = top + ROW_HEIGHT - view;
    if (next !== el.scrollTop) {
      el.scrollTop = next;
      setScrollTop(next);
    }
  };

  const runCommand = (c: PaletteCommand) => {
    onClose();
    window.setTimeout(() => c.run(), 0);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (ranked.length === 0) return;
      const next = e.key === 'ArrowDown' ? Math.min(current + 1, ranked.length - 1) : Math.max(current - 1, 0);
      setActive(next);
      reveal(next);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (current >= 0) runCommand(ranked[current]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };

  const start = Math.max(0, firstVisible(items, scrollTop) - OVERSCAN);
  const endY = scrollTop + viewHeight;
  let end = start;
  while (end < items.length && items[end].top < endY) end++;
  end = Math.min(items.length, end + OVERSCAN);
  const shown = items.slice(start, end);

  return (
    <div className="scrim palette-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette" role="dialog" aria-modal="true" aria-label="Commands" onMouseDown={(e) => e.stopPropagation()}>
        <input
          ref={input}
          className="palette-input"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={current >= 0 ? `cmd-${ranked[current].id}` : undefined}
          placeholder="Type a command, or part of one"
          value={query}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKeyDown}
          spellCheck={false}
          autoComplete="off"
        />
        <div
          className="palette-list"
          id="palette-list"
          role="listbox"
          ref={list}
          onScroll={(e) => setScrollTop((e.target as HTMLDivElement).scrollTop)}
        >
          {ranked.length === 0 ? (
            <div className="palette-empty">Nothing matches that.</div>
          ) : (
            <div className="palette-track" style={{ height }}>
              {shown.map((it) =>
                it.kind === 'heading' ? (
                  <div key={`h-${it.top}`} className="palette-group" role="presentation" style={{ top: it.top }}>
                    {it.group}
                  </div>
                ) : (
                  <div
                    key={it.command.id}
                    id={`cmd-${it.command.id}`}
                    role="option"
                    aria-selected={it.index === current}
                    className={`palette-row${it.index === current ? ' on' : ''}`}
                    style={{ top: it.top }}
                    onMouseMove={() => it.index !== current && setActive(it.index)}
                    onClick={() => runCommand(it.command)}
                  >
                    <span className={`palette-label${it.command.danger ? ' danger' : ''}`}>{it.command.label}</span>
                    {it.command.detail && <span className="palette-detail">{it.command.detail}</span>}
                    {it.command.shortcut && <KeyCap>{it.command.shortcut}</KeyCap>}
                  </div>
                ),
              )}
            </div>
          )}
        </div>
        <div className="palette-foot">
          <span>
            <KeyCap>↑</KeyCap>
            <KeyCap>↓</KeyCap> move
          </span>
          <span>
            <KeyCap>↵</KeyCap> run
          </span>
          <span>
            <KeyCap>Esc</KeyCap> close
          </span>
        </div>
      </div>
    </div>
  );
}
