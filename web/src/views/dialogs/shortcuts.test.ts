import { describe, expect, it } from 'vitest';
import { keyCapText, shortcutTable } from './shortcuts';

const shown = new Map(shortcutTable.flatMap((s) => s.rows.map((r) => [r.what, r.keys.map(keyCapText)] as const)));

describe('the shortcut table as shown', () => {
  it.each([
    ['Previous or next commit', ['↑', '↓']],
    ['A screenful at a time', ['Page Up', 'Page Down']],
    ['Every command, by name', ['Ctrl+K']],
    ['Find a commit by message, author, hash or tag', ['Ctrl+F']],
    ['Re-read the repository', ['R']],
    ['Settings', ['Ctrl+,']],
    ['Switch theme', ['Ctrl+Shift+T']],
    ['Next repository', ['Ctrl+tab', 'Ctrl+pagedown']],
    ['Go to a repository', ['Alt+1…9']],
    ['Move the tab you are on', ['Shift+←', 'Shift+→']],
    ['This list', ['?']],
    ['Commit, from either box', ['Ctrl+↵']],
  ])('%s: %j', (what, keys) => expect(shown.get(what)).toEqual(keys));

  it('keeps its sections in order', () => {
    expect(shortcutTable.map((s) => s.title)).toEqual(['Moving through the history', 'Finding things', 'The window', 'Writing a commit']);
  });

  it.each([
    ['mod+K', 'Ctrl+K'],
    ['mod+shift+T', 'Ctrl+Shift+T'],
    ['mod+enter', 'Ctrl+↵'],
    ['Shift+←', 'Shift+←'],
    ['Alt+1…9', 'Alt+1…9'],
    ['j', 'j'],
    ['Esc', 'Esc'],
  ])('key cap of %j is %j', (key, text) => expect(keyCapText(key)).toBe(text));
});
