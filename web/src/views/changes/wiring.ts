// The changes mode's two views given the App's state and operations.
import type { AppController, AppState } from '../../state/app';
import type { ChangesDiffProps } from './ChangesDiff';
import type { ChangesPanelProps } from './ChangesPanel';
import { commitChanges, discardFile, fixIdentity, stageFile, stageHunk, stageLines, unstageFile } from './run';

export function changesPanelProps(s: AppState, c: AppController): ChangesPanelProps {
  return {
    entries: s.entries,
    selection: s.changeSelection,
    onSelect: (changeSelection) => c.set({ changeSelection }),
    onStage: (file) => void stageFile(c, file),
    onUnstage: (file) => void unstageFile(c, file),
    onDiscard: (file) => discardFile(c, file),
    onCommit: (message, opts) => commitChanges(c, message, opts),
    identity: s.identityRecord,
    headMessage: s.headMessage,
    signing: s.signingMode,
    onFixIdentity: () => fixIdentity(c),
    busy: s.busy,
  };
}

export function changesDiffProps(s: AppState, c: AppController): ChangesDiffProps {
  return {
    fileDiff: s.fileDiff,
    fileDiffError: s.fileDiffError,
    selection: s.changeSelection,
    entries: s.entries,
    options: s.diffOptions,
    busy: s.busy,
    onOptions: c.setDiffOptions,
    onStageHunk: (file, header, stage) => void stageHunk(c, file, header, stage),
    onStageLines: (file, header, lines, stage) => void stageLines(c, file, header, lines, stage),
  };
}
