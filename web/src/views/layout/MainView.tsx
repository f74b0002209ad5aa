// The window while a repository is open (or a tab is): tab strip, toolbar,
// detached bar, the body by mode, the status bar and the open dialog.
import { useCallback, useMemo, type ReactNode } from 'react';
import {
  activeBranches,
  finishedBranches,
  landings as landingsOf,
  revisionSuggestions,
  staleBranches,
  type AppController,
  type AppState,
} from '../../state/app';
import { buildContextHandlers, restackFirstStale, visitCommit, type Actions, type ContextHandlers } from '../../state/actions';
import { describeReflogAction } from '../dialogs/undo';
import { useWindowWidth } from '../../state/context';
import { Splitter, usePaneSize } from '../../ui/Splitter';
import { EmptyState } from '../../ui/primitives';
import { CommitGraph } from '../graph/CommitGraph';
import { CommitDetailPane } from '../detail/CommitDetailPane';
import { compareCommit, editNote } from '../detail/actions';
import { CommitFilePane } from '../history/CommitFilePane';
import { DiffControls } from '../diff/DiffControls';
import { CompareView } from '../history/CompareView';
import { HistorySearchBox, HistorySearchResults } from '../history/HistorySearch';
import { matchCommits, searchWords } from '../history/search';
import { selectBlamedCommit, swapCompare } from '../history/actions';
import { StatusBar } from '../chrome/StatusBar';
import { TabStrip } from '../chrome/TabStrip';
import { Toolbar } from '../chrome/Toolbar';
import { ChangesDiff } from '../changes/ChangesDiff';
import { ChangesPanel } from '../changes/ChangesPanel';
import { changesDiffProps, changesPanelProps } from '../changes/wiring';
import { TreePanel } from '../tree/TreePanel';
import { useMenuOpener } from '../menus/useMenus';
import type { MenuEvent } from '../menus/ContextMenuHost';
import type { RowDto } from '../../api';
import { ConflictsView } from '../conflicts/ConflictsView';
import { conflictCallbacks } from '../conflicts/conflictActions';
import { PullsRegion } from '../pulls/PullsRegion';
import { KanaBackground } from '../kana/KanaBackground';
import { Palette } from '../palette/Palette';

export const ASIDE_BREAKPOINT = 1180;
export const STACK_BREAKPOINT = 980;

interface Props {
  state: AppState;
  controller: AppController;
  actions: Actions;
  /** What the context menus call (the menus are built beside their views). */
  contextHandlers?: ContextHandlers;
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

export function MainView({ state: s, controller: c, actions, dialog, contextHandlers }: Props) {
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
  const finished = finishedBranches(s.stackModel, s.repo?.head ?? null);
  const landings = useMemo(() => landingsOf(s.stackModel), [s.stackModel]);
  const changed = s.entries.length;
  const staged = s.entries.filter((e) => e.staged).length;
  const tab = s.tabs[s.activeTab];
  const repo = s.repo;
  const onSelect = useCallback((id: string) => c.selectCommit(id), [c]);
  const searching = s.searchQuery !== null && searchWords(s.searchQuery).length > 0;
  const matches = useMemo(
    () => (s.searchQuery !== null && s.graph ? matchCommits(s.graph.rows, s.searchQuery) : []),
    [s.graph, s.searchQuery],
  );
  const suggestions = useMemo(
    () => revisionSuggestions({ stackModel: s.stackModel, remoteBranchList: s.remoteBranchList, tagList: s.tagList }),
    [s.stackModel, s.remoteBranchList, s.tagList],
  );
  const openMenu = useMenuOpener(c, actions, contextHandlers);
  const onGraphMenu = useCallback(
    (e: MenuEvent, row: RowDto) => openMenu(e, { kind: 'commit', id: row.id, short: row.short, summary: row.summary }),
    [openMenu],
  );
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
  } else if (s.repoGone) {
    // Nothing of what was read is shown: it is of a repository that is no more.
    body = (
      <main className="body-placeholder">
        <div className="empty-state centred" role="alert">
          <p className="empty-title">{`${repo.name} is gone`}</p>
          <p className="empty-body">{`${repo.path} was deleted or moved while it was open — close its tab, or open it where it is now`}</p>
          <button type="button" className="button" onClick={() => void c.closeTab(s.activeTab)}>
            Close tab
          </button>
        </div>
      </main>
    );
  } else if (s.conflictState) {
    body = (
      <ConflictsView
        repoPath={repo.path}
        state={s.conflictState}
        busy={s.busy}
        api={c.api}
        {...conflictCallbacks(c, s.conflictState.operation)}
      />
    );
  } else {
    body = (
      <main className="body" style={tracks.body}>
        <TreePanel state={s} controller={c} actions={actions} onMenu={openMenu} />
        <Splitter axis="columns" size={tree} onResize={setTree} onReset={resetTree} label="Repository panel width" min={150} max={0.5} />
        {s.mode === 'history' ? (
          <div className={s.commitDetail ? tracks.historyClass : 'split'} style={s.commitDetail ? tracks.history : undefined}>
            <section className="panel graph-panel">
              {s.searchQuery !== null && (
                <HistorySearchBox
                  query={s.searchQuery}
                  count={matches.length}
                  total={s.graph?.rows.length ?? 0}
                  onQuery={(q) => c.set({ searchQuery: q })}
                  onClose={() => c.set({ searchQuery: null })}
                />
              )}
              {s.openFile ? (
                <CommitFilePane
                  file={s.openFile}
                  face={s.filePane}
                  commitShort={s.commitDetail?.short ?? ''}
                  selectedCommit={s.selectedCommit}
                  diff={s.commitFileDiff}
                  diffError={s.commitFileDiffError}
                  blameRuns={s.blameRuns}
                  fileHistory={s.fileHistory}
                  paneError={s.filePaneError}
                  diffOptions={s.diffOptions}
                  diffControls={<DiffControls options={s.diffOptions} onChange={c.setDiffOptions} />}
                  onFace={(filePane) => c.set({ filePane })}
                  onClose={() => c.set({ openFile: null })}
                  onBlameCommit={(id) => selectBlamedCommit(c, id)}
                  onHistoryCommit={(id) => c.selectCommit(id)}
                />
              ) : searching ? (
                <HistorySearchResults rows={matches} selected={s.selectedCommit} onSelect={onSelect} />
              ) : s.graph ? (
                <CommitGraph
                  graph={s.graph}
                  selected={s.selectedCommit}
                  onSelect={onSelect}
                  landings={landings}
                  onOpen={onOpen}
                  onPastEnd={() => void c.readFurther()}
                  onMenu={onGraphMenu}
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
                <CommitDetailPane
                  onMenu={openMenu}
                  repoPath={repo.path}
                  commit={s.commitDetail}
                  selectedFile={s.openFile}
                  onSelectFile={(p) => c.set({ openFile: p })}
                  onVisit={(id) => void visitCommit(c, id)}
                  onCompare={(id) => compareCommit(c, id)}
                  onCopy={(text, message) => void (contextHandlers ?? buildContextHandlers(c, actions)).copy(text, message)}
                  onEditNote={(id, namespace, text) => editNote(c, id, namespace, text)}
                  busy={s.busy}
                  api={c.api}
                />
              </>
            )}
          </div>
        ) : s.mode === 'changes' ? (
          <div className={tracks.changesClass} style={tracks.changes}>
            <section className="panel changes-panel">
              <ChangesPanel {...changesPanelProps(s, c)} onMenu={openMenu} />
            </section>
            {stacked ? (
              <Splitter axis="rows" size={changesRows} label="File list height" min={320} max={0.6} onResize={setChangesRows} onReset={resetChangesRows} />
            ) : (
              <Splitter axis="columns" size={changesWidth} label="File list width" min={160} max={0.6} onResize={setChanges} onReset={resetChanges} />
            )}
            <section className="panel diff-wrap">
              <ChangesDiff {...changesDiffProps(s, c)} />
            </section>
          </div>
        ) : s.mode === 'compare' ? (
          <section className="panel compare-panel">
            <CompareView
              from={s.compareFrom}
              to={s.compareTo}
              files={s.compareFiles}
              selected={s.compareFile}
              diff={s.compareDiff}
              error={s.compareError}
              busy={s.busy}
              suggestions={suggestions}
              onFrom={(compareFrom) => c.set({ compareFrom })}
              onTo={(compareTo) => c.set({ compareTo })}
              onSwap={() => swapCompare(c)}
              onSelect={(compareFile) => c.set({ compareFile })}
              onClose={() => c.setMode('history')}
            />
          </section>
        ) : s.mode === 'pulls' ? (
          <PullsRegion state={s} controller={c} actions={actions} />
        ) : (
          <section className="panel">
            <EmptyState title="Pull requests" centred />
          </section>
        )}
      </main>
    );
  }

  const head = repo?.head ?? tab?.branch ?? null;
  const detached = repo?.detached ?? tab?.detached ?? false;
  return (
    <div className={`app mode-${s.mode}${s.conflictState ? ' conflicted' : ''}`} data-dialog={s.dialog?.kind}>
      {s.texture && <KanaBackground quiet />}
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
        undoable={s.undoRecord ? describeReflogAction(s.undoRecord.what) : null}
        onUndo={() => c.openDialog({ kind: 'undo', undoable: c.getState().undoRecord })}
        onTheme={c.setTheme}
        onBranch={actions.createBranch}
        onStash={() => void actions.stash()}
        onRestack={() => void restackFirstStale(c, actions)}
        onRefresh={actions.refresh}
        onPalette={actions.openPalette}
        onFetch={() => void actions.fetch()}
        onPull={() => void actions.pullCurrent()}
        onPush={() => void actions.push()}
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
                  onClick={() => void actions.checkout(b)}
                >
                  {b}
                </button>
              ))}
            </span>
          ) : (
            <span className="detached-back">
              No branch contains this commit — make one here to keep it.
              <button type="button" className="button button-small" disabled={s.busy} onClick={actions.createBranch}>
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
        commits={s.graph && !s.graphPartial ? s.graph.rows.length : s.loadError ? 0 : null}
        cut={s.graph?.cut ?? false}
        tookMs={s.graph ? s.graph.tookMs : null}
        hasRemote={s.remoteList.length > 0}
        tracking={s.headTracking}
        syncRead={s.syncRead}
      />
      {dialog}
      {s.paletteOpen && <Palette state={s} actions={actions} onClose={() => c.set({ paletteOpen: false })} />}
    </div>
  );
}
