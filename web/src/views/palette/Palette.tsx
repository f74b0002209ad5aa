// The palette as the main view shows it: the command list built from the
// App's current data and actions.
import type { Actions } from '../../state/actions';
import type { AppState } from '../../state/app';
import { CommandPalette } from './CommandPalette';
import { paletteCommands, type PaletteActions } from './commands';

export function Palette({ state: s, actions, onClose }: { state: AppState; actions: Actions; onClose: () => void }) {
  const commands = paletteCommands({
    worktrees: s.worktreeList,
    remotes: s.remoteList,
    stacks: s.stackModel,
    stashes: s.stashList,
    head: s.repo?.head ?? null,
    changedCount: s.entries.length,
    stagedCount: s.entries.filter((e) => e.staged).length,
    on: actions as PaletteActions,
  });
  return <CommandPalette commands={commands} onClose={onClose} />;
}
