// The working tree's changed files, staged and not staged, with the commit
// box at the foot. The panel draws what it is given and reports gestures.
import type { MouseEvent } from 'react';
import type { IdentityDto, StatusEntry } from '../../api';
import { StartCut, Tooltip } from '../../ui/primitives';
import { changeMark, conflictNote, type HeadMessage } from './commitBox';
import { CommitBox, type CommitBoxProps } from './CommitBox';
import './changes.css';

export interface ChangeSelection {
  file: string;
  staged: boolean;
}

export interface FileMenuTarget {
  kind: 'file';
  path: string;
  where: 'staged' | 'unstaged';
}

export interface ChangesPanelProps {
  entries: StatusEntry[];
  selection: ChangeSelection | null;
  onSelect: (selection: ChangeSelection) => void;
  onStage: (path: string) => void;
  onUnstage: (path: string) => void;
  onDiscard: (path: string) => void;
  onCommit: CommitBoxProps['onCommit'];
  onMenu?: (event: MouseEvent, target: FileMenuTarget) => void;
  identity: IdentityDto | null;
  headMessage: HeadMessage | null;
  signing: string | null;
  onFixIdentity: () => void;
  busy: boolean;
}

interface FileRowProps {
  entry: StatusEntry;
  staged: boolean;
  active: boolean;
  busy: boolean;
  onSelect: ChangesPanelProps['onSelect'];
  onAction: (path: string) => void;
  onDiscard: (path: string) => void;
  onMenu?: ChangesPanelProps['onMenu'];
}

function FileRow({ entry, staged, active, busy, onSelect, onAction, onDiscard, onMenu }: FileRowProps) {
  const kind = (staged ? entry.staged : entry.unstaged) ?? '';
  const path = entry.path;
  const cls = `file-row${active ? ' active' : ''}${entry.conflicted ? ' conflict' : ''}`;
  return (
    <div
      className={cls}
      onContextMenu={(e) => {
        if (!onMenu) return;
        e.preventDefault();
        onMenu(e, { kind: 'file', path, where: staged ? 'staged' : 'unstaged' });
      }}
    >
      <Tooltip label={path}>
        <button type="button" className="file-open" aria-label={path} onClick={() => onSelect({ file: path, staged })}>
          <span className={`mark ${kind}`}>{changeMark(kind)}</span>
          <StartCut className="path" text={path} />
        </button>
      </Tooltip>
      {!staged && (
        <Tooltip label={`Discard changes to ${path} — this cannot be undone`}>
          <button type="button" className="file-action discard" aria-label={`Discard changes to ${path}`} disabled={busy} onClick={() => onDiscard(path)}>
            ⨯
          </button>
        </Tooltip>
      )}
      <Tooltip label={staged ? `Unstage ${path}` : `Stage ${path}`}>
        <button type="button" className="file-action" aria-label={staged ? `Unstage ${path}` : `Stage ${path}`} disabled={busy} onClick={() => onAction(path)}>
          {staged ? '−' : '+'}
        </button>
      </Tooltip>
    </div>
  );
}

export function ChangesPanel(p: ChangesPanelProps) {
  const staged = p.entries.filter((e) => e.staged);
  const unstaged = p.entries.filter((e) => e.unstaged);
  const conflicted = p.entries.filter((e) => e.conflicted).length;
  const row = (e: StatusEntry, side: boolean) => (
    <FileRow
      key={`${side ? 's' : 'u'}:${e.path}`}
      entry={e}
      staged={side}
      active={!!p.selection && p.selection.file === e.path && p.selection.staged === side}
      busy={p.busy}
      onSelect={p.onSelect}
      onAction={side ? p.onUnstage : p.onStage}
      onDiscard={p.onDiscard}
      onMenu={p.onMenu}
    />
  );
  return (
    <>
      {conflicted > 0 && <p className="conflict-note">{conflictNote(conflicted)}</p>}
      <div className="panel-head">
        <span>Staged</span>
        <span className="num">{staged.length}</span>
      </div>
      <div className="panel-scroll changes-list">
        {staged.length > 0 ? staged.map((e) => row(e, true)) : <p className="empty-body">Nothing staged.</p>}
        <div className="group-label">
          <span>Changes</span>
          <span className="num">{unstaged.length}</span>
        </div>
        {unstaged.length > 0 ? unstaged.map((e) => row(e, false)) : <p className="empty-body">Working tree clean.</p>}
      </div>
      <CommitBox
        stagedCount={staged.length}
        busy={p.busy}
        identity={p.identity}
        headMessage={p.headMessage}
        signing={p.signing}
        onCommit={p.onCommit}
        onFixIdentity={p.onFixIdentity}
      />
    </>
  );
}
