// The toolbar: the repository's name and the everyday verbs. Verbs whose
// action is not in the table yet are shown disabled.
import type { ReactNode } from 'react';
import type { Mode } from '../../state/app';
import type { Theme } from '../../state/session';
import { counted, formatShortcut } from '../../lib/format';
import {
  BranchIcon, CommitIcon, FetchIcon, MoonIcon, PullIcon, PushIcon, RefreshIcon, RestackIcon, SearchIcon, StashIcon,
  SunIcon, SystemThemeIcon, UndoIcon,
} from '../../ui/icons';
import { Tooltip } from '../../ui/primitives';
import { nextTheme } from '../../state/session';

export interface ToolbarProps {
  repoName: string;
  branch: string | null;
  detached: boolean;
  mode: Mode;
  onMode: (m: Mode) => void;
  changedCount: number;
  stagedCount: number;
  needsRestack: number;
  busy: boolean;
  theme: Theme;
  undoable: string | null;
  onUndo?: () => void;
  onTheme: (t: Theme) => void;
  onBranch?: () => void;
  onStash?: () => void;
  onRestack?: () => void;
  onRefresh: () => void;
  onPalette?: () => void;
  onFetch?: () => void;
  onPull?: () => void;
  onPush?: () => void;
  hasRemote: boolean;
  ahead: number;
  behind: number;
  windowWidth: number;
}

const THEME_ICON: Record<Theme, (p: { size?: number }) => JSX.Element> = {
  light: SunIcon,
  system: SystemThemeIcon,
  dark: MoonIcon,
};
const THEME_TIP: Record<Theme, string> = {
  light: 'Always light',
  system: 'Follow the system theme',
  dark: 'Always dark',
};

function Tool(p: {
  label: string;
  tip: string;
  shortcut?: string;
  detail?: string;
  icon?: ReactNode;
  text?: ReactNode;
  badge?: number;
  disabled?: boolean;
  className?: string;
  onClick?: () => void;
}) {
  return (
    <Tooltip label={p.tip} shortcut={p.shortcut} detail={p.detail}>
      <button
        type="button"
        className={`tool${p.className ? ` ${p.className}` : ''}`}
        aria-label={p.label}
        disabled={p.disabled || !p.onClick}
        onClick={p.onClick}
      >
        {p.icon}
        {p.text !== undefined && <span className="tool-text">{p.text}</span>}
        {p.badge !== undefined && p.badge > 0 && <span className="badge">{p.badge}</span>}
      </button>
    </Tooltip>
  );
}

export function Toolbar(p: ToolbarProps) {
  const next = nextTheme(p.theme);
  const CurrentThemeIcon = THEME_ICON[p.theme];
  return (
    <div className="toolbar">
      <Tooltip label={p.detached ? 'HEAD is detached — you are visiting a commit' : p.branch ? `${p.repoName} · ${p.branch}` : p.repoName}>
        <span className="repo-id" tabIndex={-1}>
          <span className="repo-name" dir="auto">{p.repoName}</span>
          <span className="repo-branch">
            <BranchIcon size={14} />
            <span className="repo-branch-name" dir="auto">{p.detached ? 'detached' : p.branch ?? 'no commits'}</span>
          </span>
        </span>
      </Tooltip>
      <span className="tool-sep" />
      <Tool label="Fetch" text="Fetch" icon={<FetchIcon />} tip={p.hasRemote ? 'Fetch from the remote' : 'This repository has no remote'}
        disabled={p.busy || !p.hasRemote} badge={p.behind} onClick={p.onFetch} />
      <Tool label="Pull" text="Pull" icon={<PullIcon />}
        tip={p.behind > 0 && p.hasRemote ? `Bring down ${counted(p.behind, 'commit')}` : 'Nothing to pull'}
        disabled={p.busy || !p.hasRemote || p.behind === 0} onClick={p.onPull} />
      <Tool label="Push" text="Push" icon={<PushIcon />}
        tip={p.ahead > 0 && p.hasRemote ? `Push ${counted(p.ahead, 'commit')}` : 'Nothing to push'}
        className={p.ahead > 0 ? 'ready' : undefined} badge={p.ahead}
        disabled={p.busy || !p.hasRemote || p.ahead === 0} onClick={p.onPush} />
      <span className="tool-sep" />
      <Tool label="Branch" text="Branch" icon={<BranchIcon />} tip="New branch" disabled={p.busy} onClick={p.onBranch} />
      <Tool label="Stash" text="Stash" icon={<StashIcon />} tip="Stash changes" disabled={p.busy || p.changedCount === 0} onClick={p.onStash} />
      <Tool label="Restack" text="Restack" icon={<RestackIcon />}
        tip={p.needsRestack > 0 ? 'Restack the stale branch' : 'Nothing needs restacking'}
        disabled={p.busy || p.needsRestack === 0} badge={p.needsRestack} onClick={p.onRestack} />
      <span className="tool-sep" />
      <Tool label="Commit" text="Commit" icon={<CommitIcon />} tip="Go to Changes, where staged work is committed"
        className={p.stagedCount > 0 ? 'primary' : undefined} badge={p.stagedCount} disabled={p.busy}
        onClick={() => p.onMode('changes')} />
      <span className="tool-spacer" />
      <div className="seg" role="group" aria-label="View">
        <Tooltip label="The commit graph" shortcut={formatShortcut('mod+1')}>
          <button type="button" aria-label="History" className={p.mode === 'history' ? 'on' : undefined} onClick={() => p.onMode('history')}>
            History
          </button>
        </Tooltip>
        <Tooltip label="What is changed, staged and ready to commit" shortcut={formatShortcut('mod+2')}>
          <button type="button" aria-label="Changes" className={p.mode === 'changes' ? 'on' : undefined} onClick={() => p.onMode('changes')}>
            Changes{p.changedCount > 0 && <span className="num">{p.changedCount}</span>}
          </button>
        </Tooltip>
      </div>
      <Tooltip label="Commands" shortcut={formatShortcut('mod+K')}>
        <button type="button" className="icon-button" aria-label="Commands" disabled={!p.onPalette} onClick={p.onPalette}>
          <SearchIcon />
        </button>
      </Tooltip>
      {p.undoable && (
        <Tooltip label={`Undo ${p.undoable}`} detail="Keeps your uncommitted changes">
          <button type="button" className="icon-button" aria-label="Undo" disabled={p.busy || !p.onUndo} onClick={p.onUndo}>
            <UndoIcon />
          </button>
        </Tooltip>
      )}
      <Tooltip label="Refresh" shortcut={formatShortcut('R')}>
        <button type="button" className="icon-button" aria-label="Refresh" disabled={p.busy} onClick={p.onRefresh}>
          <RefreshIcon />
        </button>
      </Tooltip>
      <span className="tool-sep" />
      {p.windowWidth < 1000 ? (
        <Tooltip label={`Theme: ${p.theme}`} detail={`Switch to ${next}`}>
          <button type="button" className="icon-button" aria-label={`Theme: ${p.theme}. Switch to ${next}`} onClick={() => p.onTheme(next)}>
            <CurrentThemeIcon size={14} />
          </button>
        </Tooltip>
      ) : (
        <div className="seg theme-seg" role="group" aria-label="Theme">
          {(['light', 'system', 'dark'] as Theme[]).map((t) => {
            const Icon = THEME_ICON[t];
            return (
              <Tooltip key={t} label={THEME_TIP[t]}>
                <button type="button" aria-label={`${t} theme`} aria-pressed={p.theme === t} className={p.theme === t ? 'on' : undefined} onClick={() => p.onTheme(t)}>
                  <Icon size={14} />
                </button>
              </Tooltip>
            );
          })}
        </div>
      )}
    </div>
  );
}
