// The keys the keyboard help lists. The keys themselves are handled where
// they act (state/keys.ts, the graph, the commit box); this only describes them.
import { formatShortcut } from '../../lib/format';

export interface ShortcutRow {
  /** Key specs ("mod+K") or literal key texts ("Page Up"). */
  keys: readonly string[];
  what: string;
}

export interface ShortcutSection {
  title: string;
  rows: readonly ShortcutRow[];
}

export const shortcutTable: readonly ShortcutSection[] = [
  {
    title: 'Moving through the history',
    rows: [
      { keys: ['↑', '↓'], what: 'Previous or next commit' },
      { keys: ['J', 'K'], what: 'The same, without leaving the home row' },
      { keys: ['Page Up', 'Page Down'], what: 'A screenful at a time' },
      { keys: ['Home', 'End'], what: 'Newest or oldest' },
      { keys: ['↵'], what: "Open the commit's first file" },
      { keys: ['Esc'], what: 'Back to the graph from a diff or a search' },
    ],
  },
  {
    title: 'Finding things',
    rows: [
      { keys: ['mod+K'], what: 'Every command, by name' },
      { keys: ['mod+F'], what: 'Find a commit by message, author, hash or tag' },
      { keys: ['R'], what: 'Re-read the repository' },
    ],
  },
  {
    title: 'The window',
    rows: [
      { keys: ['mod+1'], what: 'History' },
      { keys: ['mod+2'], what: 'Changes' },
      { keys: ['mod+O'], what: 'Open a repository' },
      { keys: ['mod+W'], what: 'Close this tab' },
      { keys: ['mod+,'], what: 'Settings' },
      { keys: ['mod+shift+T'], what: 'Switch theme' },
      { keys: ['mod+tab', 'mod+pagedown'], what: 'Next repository' },
      { keys: ['Alt+1…9'], what: 'Go to a repository' },
      { keys: ['Shift+←', 'Shift+→'], what: 'Move the tab you are on' },
      { keys: ['?'], what: 'This list' },
    ],
  },
  {
    title: 'Writing a commit',
    rows: [{ keys: ['mod+enter'], what: 'Commit, from either box' }],
  },
];

/** The text a key cap shows: specs beginning with "mod+" are formatted, anything else is literal. */
export function keyCapText(key: string): string {
  return key.toLowerCase().startsWith('mod+') ? formatShortcut(key) : key;
}
