// What the App does for a key command or a native menu id.
import type { AppController } from './app';
import { findCommit, type Actions } from './actions';
import { staleBranches } from './app';
import type { KeyCommand } from './keys';

function toggleDialog(c: AppController, kind: string): void {
  c.openDialog(c.getState().dialog?.kind === kind ? null : { kind });
}


/**
 * Runs a key command; answers whether it was handled. A key whose dialog or
 * view is not built yet is not handled: it stays the page's, as if unbound,
 * rather than doing nothing.
 */
export function runKeyCommand(c: AppController, actions: Actions, cmd: KeyCommand): boolean {
  if (!keyCommandBuilt(actions, cmd)) return false;
  run(c, actions, cmd);
  return true;
}

/** Whether what the command opens exists yet. */
export function keyCommandBuilt(actions: Actions, cmd: KeyCommand): boolean {
  switch (cmd.kind) {
    case 'toggle-palette':
      return !!actions.openPalette;
    case 'toggle-settings':
      return !!actions.openSettings;
    case 'toggle-shortcuts':
      return !!actions.showShortcuts;
    default:
      return true;
  }
}

function run(c: AppController, actions: Actions, cmd: KeyCommand): void {
  const s = c.getState();
  switch (cmd.kind) {
    case 'find':
      return findCommit(c);
    case 'close-file':
      return c.set({ openFile: null });
    case 'close-search':
      return c.set({ searchQuery: null });
    case 'toggle-palette':
      return c.set({ paletteOpen: !s.paletteOpen });
    case 'cycle-theme':
      return c.cycleTheme();
    case 'mode':
      if (cmd.direct) c.set({ mode: cmd.mode });
      else c.setMode(cmd.mode);
      return;
    case 'toggle-settings':
      return toggleDialog(c, 'settings');
    case 'open':
      return actions.open();
    case 'close-tab':
      void c.closeTab(s.activeTab);
      return;
    case 'tab':
      void c.switchTab(cmd.index);
      return;
    case 'toggle-shortcuts':
      return toggleDialog(c, 'shortcuts');
    case 'refresh':
      return actions.refresh();
  }
}

/**
 * The native menu's ids; any other id is left alone. The items whose action
 * is not built are disabled in the menu, and ignored here too.
 */
export function runMenu(c: AppController, actions: Actions, id: string): void {
  const s = c.getState();
  switch (id) {
    case 'open':
      return actions.open();
    case 'close-tab':
      if (s.tabs.length > 0) void c.closeTab(s.activeTab);
      return;
    case 'refresh':
      return actions.refresh();
    case 'keyboard':
      actions.showShortcuts?.();
      return;
    case 'settings':
      actions.openSettings?.();
      return;
    case 'new-branch':
      actions.createBranch?.();
      return;
    case 'restack': {
      const first = staleBranches(s.stackModel)[0];
      if (!first || !first.parent) c.push('info', 'Nothing needs restacking.');
      else void actions.restack?.(first.name, first.parent, first.rebaseFrom);
      return;
    }
    case 'stash':
      void actions.stash?.();
      return;
    case 'view-history':
      return c.set({ mode: 'history' });
    case 'view-changes':
      return c.set({ mode: 'changes' });
    case 'commands':
      actions.openPalette?.();
      return;
    case 'cycle-theme':
      return c.cycleTheme();
    default:
      return;
  }
}
