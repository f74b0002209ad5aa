// The tab strip of open repositories.
import { useEffect, useRef, useState } from 'react';
import type { Tab } from '../../state/tabs';
import { formatShortcut } from '../../lib/format';
import { FolderIcon } from '../../ui/icons';
import { Tooltip } from '../../ui/primitives';

interface Props {
  tabs: Tab[];
  active: number;
  onSelect: (i: number) => void;
  onClose: (i: number) => void;
  onAdd: () => void;
  onReorder?: (from: number, to: number) => void;
}

/** Where a drop at `gap` (0 = before the first tab) moves tab `from`; null for nowhere. */
export function dropTarget(from: number, gap: number): number | null {
  if (gap === from || gap === from + 1) return null;
  return gap > from ? gap - 1 : gap;
}

export function TabStrip({ tabs, active, onSelect, onClose, onAdd, onReorder }: Props) {
  const refs = useRef<(HTMLDivElement | null)[]>([]);
  const [dragging, setDragging] = useState<number | null>(null);
  const [gap, setGap] = useState<number | null>(null);

  useEffect(() => {
    refs.current[active]?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active, tabs.length]);

  return (
    <div className="tabstrip">
      <div className="tabs" role="tablist" aria-label="Open repositories">
        {tabs.map((t, i) => {
          const branchText = t.branch === null ? null : t.detached ? 'detached' : t.branch;
          const classes = ['tab'];
          if (dragging === i) classes.push('dragged');
          if (gap === i && dragging !== null) classes.push('drop-before');
          if (gap === i + 1 && i === tabs.length - 1 && dragging !== null) classes.push('drop-after');
          return (
            <Tooltip key={t.path} label={t.branch ? `${t.name} — ${t.branch}` : t.name} detail={t.path}>
              <div
                ref={(el) => (refs.current[i] = el)}
                className={classes.join(' ')}
                role="tab"
                aria-label={t.name}
                aria-selected={i === active}
                tabIndex={i === active ? 0 : -1}
                draggable={!!onReorder}
                onClick={() => onSelect(i)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    onSelect(i);
                  } else if (e.shiftKey && e.key === 'ArrowLeft' && i > 0) {
                    e.preventDefault();
                    onReorder?.(i, i - 1);
                  } else if (e.shiftKey && e.key === 'ArrowRight' && i < tabs.length - 1) {
                    e.preventDefault();
                    onReorder?.(i, i + 1);
                  }
                }}
                onDragStart={(e) => {
                  setDragging(i);
                  e.dataTransfer?.setData('text/x-velmor-tab', String(i));
                }}
                onDragOver={(e) => {
                  if (dragging === null) return;
                  e.preventDefault();
                  const r = e.currentTarget.getBoundingClientRect();
                  setGap(e.clientX < r.left + r.width / 2 ? i : i + 1);
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  if (dragging !== null && gap !== null) {
                    const to = dropTarget(dragging, gap);
                    if (to !== null) onReorder?.(dragging, to);
                  }
                  setDragging(null);
                  setGap(null);
                }}
                onDragEnd={() => {
                  setDragging(null);
                  setGap(null);
                }}
              >
                <span className="tab-name" dir="auto">{t.name}</span>
                {branchText !== null && (
                  <span className="tab-branch" dir="auto" title={t.detached ? 'HEAD is detached — you are visiting a commit, not on a branch' : branchText}>
                    {branchText}
                  </span>
                )}
                <button
                  type="button"
                  className="tab-close"
                  aria-label={`Close ${t.name}`}
                  tabIndex={-1}
                  onClick={(e) => {
                    e.stopPropagation();
                    onClose(i);
                  }}
                >
                  ×
                </button>
              </div>
            </Tooltip>
          );
        })}
      </div>
      <Tooltip label="Open a repository" shortcut={formatShortcut('mod+O')}>
        <button type="button" className="tab-add" onClick={onAdd}>
          <FolderIcon size={14} />
        </button>
      </Tooltip>
    </div>
  );
}
