// The window while a repository is open (or a tab is): tab strip, toolbar,
// detached bar, the body by mode, the status bar and the open dialog.
import { useCallback, useMemo, type ReactNode } from 'react';
import {
  activeBranches,
  finishedBranches,
  landings as landingsOf,
  staleBranches,
  type AppController,
  type AppState,
} from '../../state/app';
import type { Actions } from '../../state/actions';
import { useWindowWidth } from '../../state/context';
import { Splitter, usePaneSize } from '../../ui/Splitter';
import { EmptyState, StartCut } from '../../ui/primitives';
import { counted } from '../../lib/format';
import { CommitGraph } from '../graph/CommitGraph';
import { CommitDetailPane } from '../CommitDetailPane';
import { StatusBar } from '../chrome/StatusBar';
import { TabStrip } from '../chrome/TabStrip';
import { Toolbar } from '../chrome/Toolbar';
import { Palette } from '../palette/Palette';

export const ASIDE_BREAKPOINT = 1180;
export const STACK_BREAKPOINT = 980;

interface Props {
  state: AppState;
  controller: AppController;
  actions: Actions;
  dialog?: ReactNode;
}

/** The layout's grid tracks for the body and the two splits. */
export function layoutTracks(width: number, sizes: { tree: number; detail: number; detailWidth: number; changes: number; changesRows: number }) {
  const aside = width >= ASIDE_BREAKPOINT;
  const stacked = width < STACK_BREAKPOINT;
  return {
    body: { '--tree-width': `${sizes.tree}px` } as React.CSSProperties,
    history: aside ? { gridTemplateColumns: `1fr auto ${sizes.detailWidth}px` } : { gridTemplateRows: `1fr auto ${sizes.detail}px` },
    historyClass: aside ? 'split with-aside' : 'split with-detail',
    changes: stacked ? { gridTemplateRows: `${sizes.changesRows}px auto 1fr` } : { gridTemplateColumns: `${sizes.changes}px auto 1fr` },
    changesClass: stacked ? 'split side-by-side stacked' : 'split side-by-side',
  };
}

export function MainView({ state: s, controller: c, actions, dialog }: Props) {
  const width = useWindowWidth();
  const session = c.session;
  const [tree, setTree, resetTree] = usePaneSize(session, 'tree', 286);
  const [detailWidth, setDetailWidth, resetDetailWidth] = usePaneSize(session, 'detail-width', 420);
  const [detail, setDetail, resetDetail] = usePaneSize(session, 'detail', 320, { axis: 'rows' });
  const [changesWidth, setChanges, resetChanges] = usePaneSize(session, 'changes', 300);
  const [changesRows, setChangesRows, resetChangesRows] = usePaneSize(session, 'changes-rows', 360, { max: 0.6, min: 320, axis: 'rows' });
  const sizes = { tree, detail, detailWidth, changes: changesWidth, changesRows };
  const aside = width >= ASIDE_BREAKPOINT;
  const stacked = width < STACK_BREAKPOINT;
  const tracks = layoutTracks(width, sizes);
  const stale = staleBranches(s.stackModel);
  const finished = finishedBranches(s.stackModel);
  const landings = useMemo(() => landingsOf(s.stackModel), [s.stackModel]);
  const changed = s.entries.length;
  const staged = s.entries.filter((e) => e.staged).length;
  const tab = s.tabs[s.activeTab];
  const repo = s.repo;
  const onSelect = useCallback((id: string) => c.selectCommit(id), [c]);
  const onOpen = useCallback(() => {
    const first = c.getState().commitDetail?.files[0];
    if (first) c.set({ openFile: first.path });
  }, [c]);

  const tabStrip = (
    <TabStrip
      tabs={s.tabs}
      active={s.activeTab}
      onSelect={(i) => void c.switchTab(i)}
      onClose={(i) => void c.closeTab(i)}
      onAdd={() => void c.chooseRepository()}
      onReorder={c.reorderTabs}
    />
  );

  let body: ReactNode;
  if (!repo) {
    body = (
      <main className="body-placeholder">
        {s.tabError ? (
          <EmptyState title={`Could not open ${tab?.name ?? s.tabError.path}`} body={s.tabError.text} centred />
        ) : (
          <EmptyState title={`Reading ${tab?.name ?? 'the repository'}…`} centred />
        )}
      </main>
    );
  } else if (s.conflictState) {
    body = (
      <main className="body conflicted-body">
        <section className="panel">
          <div className="panel-head">
            <span>Conflicts</span>
            <span className="num">{s.conflictState.files.length}</span>
          </div>
          <div className="panel-scroll">
            {s.conflictState.files.map((f) => (
              <div key={f.path} className="conflict-row">
                <span className="mono">{f.path}</span> <span className="muted">{f.kind}</span>
              </div>
            ))}
          </div>
        </section>
        <section className="panel">
          <EmptyState title="Resolve the conflicts" body="The conflicted files are listed beside this." centred />
        </section>
      </main>
    );
  } else {
    body = (
      <main className="body" style={tracks.body}>
        <nav className="panel tree-panel" aria-label="Repository">
          <div className="panel-head">
            <span>Stacks</span>
          </div>
          {s.stackModel ? (
            <div className="panel-scroll">
              {s.stackModel.branches.map((b) => (
                <button
                  key={b.name}
                  type="button"
                  className={b.name === s.selectedBranch ? 'branch-row on' : 'branch-row'}
                  onClick={() => {
                    c.set({ selectedBranch: b.name, mode: 'history' });
                    const row = s.graph?.rows.find((r) => r.refs.some((f) => f.name === b.name));
                    if (row) c.selectCommit(row.id);
                  }}
                >
                  <span className={b.name === repo.head ? 'branch head' : b.isTrunk ? 'branch trunk' : `branch ${b.state}`}>{b.name}</span>
                </button>
              ))}
            </div>
          ) : !s.stacksRead && !s.loadError ? (
            <EmptyState title="Reading the stacks…" />
          ) : (
            <EmptyState title="No trunk branch found" body="Velmor looks for main, master, trunk or develop." />
          )}
        </nav>
        <Splitter axis="columns" size={tree} onResize={setTree} onReset={resetTree} label="Repository panel width" min={150} max={0.5} />
        {s.mode === 'history' ? (
          <div className={s.commitDetail ? tracks.historyClass : 'split'} style={s.commitDetail ? tracks.history : undefined}>
            <section className="panel graph-panel">
              {s.openFile && s.commitDetail ? (
                <div className="file-pane">
                  <div className="panel-head">
                    <span className="mono">{s.openFile}</span>
                    <button type="button" className="button button-small" onClick={() => c.set({ openFile: null })}>
                      Close
                    </button>
                  </div>
                  {s.commitFileDiffError ? (
                    <EmptyState title="Could not read that diff" body={s.commitFileDiffError} centred />
                  ) : (
                    <EmptyState title={s.commitFileDiff ? counted(s.commitFileDiff.hunks.length, 'hunk') : `Reading ${s.openFile}…`} centred />
                  )}
                </div>
              ) : s.graph ? (
                <CommitGraph
                  graph={s.graph}
                  selected={s.selectedCommit}
                  onSelect={onSelect}
                  landings={landings}
                  onOpen={onOpen}
                  theme={s.theme}
                />
              ) : s.loadError ? (
                <EmptyState title="Could not read the history" body={s.loadError} centred />
              ) : (
                <EmptyState title={`Reading ${repo.name}…`} centred />
              )}
            </section>
            {s.commitDetail && (
              <>
                {aside ? (
                  <Splitter axis="columns" size={detailWidth} after label="Commit panel width" min={80} max={0.85}
                    onResize={(pos, extent) => setDetailWidth(Math.max(280, extent - pos))} onReset={resetDetailWidth} />
                ) : (
                  <Splitter axis="rows" size={detail} after label="Commit panel height" min={80} max={0.85}
                    onResize={(pos, extent) => setDetail(Math.max(120, extent - pos))} onReset={resetDetail} />
                )}
                <CommitDetailPane detail={s.commitDetail} selectedFile={s.openFile} onSelectFile={(p) => c.set({ openFile: p })} />
              </>
            )}
          </div>
        ) : s.mode === 'changes' ? (
          <div className={tracks.changesClass} style={tracks.changes}>
            <section className="panel changes-panel">
              <div className="panel-head">
                <span>Changes</span>
                <span className="num">{changed}</span>
              </div>
              <div className="panel-scroll">
                {s.entries.map((e) => (
                  <button
                    key={e.path}
                    type="button"
                    className={s.changeSelection?.file === e.path ? 'file-row on' : 'file-row'}
                    onClick={() => c.set({ changeSelection: { file: e.path, staged: !!e.staged && !e.unstaged } })}
                  >
                    <StartCut className="mono" text={e.path} />
                  </button>
                ))}
              </div>
            </section>
            {stacked ? (
              <Splitter axis="rows" size={changesRows} label="File list height" min={320} max={0.6} onResize={setChangesRows} onReset={resetChangesRows} />
            ) : (
              <Splitter axis="columns" size={changesWidth} label="File list width" min={160} max={0.6} onResize={setChanges} onReset={resetChanges} />
            )}
            <section className="panel diff-wrap">
              {s.fileDiff ? (
                <>
                  <div className="diff-head panel-head">
                    <span className="mono">{s.fileDiff.path}</span>
                    <span className="tag">{s.changeSelection?.staged ? 'staged' : 'unstaged'}</span>
                  </div>
                  <EmptyState title={s.fileDiff.binary ? 'Binary file' : counted(s.fileDiff.hunks.length, 'hunk')} centred />
                </>
              ) : s.fileDiffError ? (
                <EmptyState title="Could not read that diff" body={s.fileDiffError} centred />
              ) : s.changeSelection ? (
                <EmptyState title={`Reading ${s.changeSelection.file}…`} centred />
              ) : s.entries.length === 0 ? (
                <EmptyState
                  title="Nothing to commit"
                  body="Every tracked file matches the last commit. Changes you make here or in a terminal appear in this list on their own."
                  centred
                />
              ) : (
                <EmptyState title="Pick a file to see what changed" centred />
              )}
            </section>
          </div>
        ) : (
          <section className="panel">
            <EmptyState title={s.mode === 'compare' ? 'Compare' : 'Pull requests'} centred />
          </section>
        )}
      </main>
    );
  }

  const head = repo?.head ?? tab?.branch ?? null;
  const detached = repo?.detached ?? tab?.detached ?? false;
  return (
    <div className={`app mode-${s.mode}${s.conflictState ? ' conflicted' : ''}`}>
      {tabStrip}
      <Toolbar
        repoName={repo?.name ?? tab?.name ?? ''}
        branch={head}
        detached={detached}
        mode={s.mode}
        onMode={actions.setMode}
        changedCount={changed}
        stagedCount={staged}
        needsRestack={stale.length}
        busy={s.busy || !repo}
        theme={s.theme}
        undoable={null}
        onTheme={c.setTheme}
        onBranch={actions.createBranch}
        onStash={actions.stash}
        onRestack={
          actions.restack && stale[0] ? () => actions.restack?.(stale[0].name, stale[0].parent as string, stale[0].rebaseFrom) : undefined
        }
        onRefresh={actions.refresh}
        onPalette={actions.openPalette}
        onFetch={actions.fetch ? () => actions.fetch?.() : undefined}
        onPull={actions.pullCurrent}
        onPush={actions.push}
        hasRemote={s.remoteList.length > 0}
        ahead={s.headTracking?.ahead ?? 0}
        behind={s.headTracking?.behind ?? 0}
        windowWidth={width}
      />
      {s.headDescription?.detached && repo && (
        <div className="detached-bar">
          <span>
            Detached at <span className="mono">{s.headDescription.commit.slice(0, 8)}</span>
            {' —'} {s.headDescription.summary}
          </span>
          {s.headDescription.onBranches.length > 0 ? (
            <span className="detached-back">
              Back to:
              {s.headDescription.onBranches.slice(0, 4).map((b) => (
                <button
                  key={b}
                  type="button"
                  className="button button-small"
                  disabled={s.busy}
                  onClick={() => (actions.checkout ? actions.checkout(b as never) : void checkoutBranch(c, b))}
                >
                  {b}
                </button>
              ))}
            </span>
          ) : (
            <span className="detached-back">
              No branch contains this commit — make one here to keep it.
              <button type="button" className="button button-small" disabled={s.busy || !actions.createBranch} onClick={actions.createBranch}>
                New branch
              </button>
            </span>
          )}
        </div>
      )}
      {body}
      <StatusBar
        branch={head}
        detached={detached}
        changed={changed}
        staged={staged}
        stacked={s.stacksRead || s.stackModel ? activeBranches(s.stackModel).length : null}
        needsRestack={stale.length}
        finished={finished.length}
        commits={s.graph ? s.graph.rows.length : s.loadError ? 0 : null}
        tookMs={s.graph ? s.graph.tookMs : null}
        hasRemote={s.remoteList.length > 0}
        tracking={s.headTracking}
      />
      {dialog}
      {s.paletteOpen && <Palette state={s} actions={actions} onClose={() => c.set({ paletteOpen: false })} />}
    </div>
  );
}

/** Switches branch from the detached bar until the action table has its own. */
async function checkoutBranch(c: AppController, branch: string): Promise<void> {
  let blocked: string[] = [];
  const ok = await c.runAction(async () => {
    const repo = c.getState().repo;
    if (!repo) return;
    const r = await c.api.checkout({ path: repo.path, branch });
    blocked = r.blocked;
    if (blocked.length === 0) await c.afterSwitch(branch);
  });
  if (!ok) return;
  if (blocked.length > 0) c.openDialog({ kind: 'blocked', branch, files: blocked });
  else c.push('success', `On ${branch}`);
}
