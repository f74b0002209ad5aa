import { describe, expect, it, vi } from 'vitest';
import { keyCommand, type KeyContext, type KeyPress } from './keys';
import { runKeyCommand, runMenu } from './input';
import type { AppController } from './app';
import type { Actions } from './actions';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, typing: false, ...mods,
});
const ctx = (c: Partial<KeyContext> = {}): KeyContext => ({ tabCount: 2, activeTab: 0, openFile: false, searchOpen: false, ...c });

describe('window keys', () => {
  it.each<[string, KeyPress, Partial<KeyContext>, unknown]>([
    ['Ctrl+F while typing', press('f', { ctrlKey: true, typing: true }), {}, { kind: 'find' }],
    ['Escape with a file open', press('Escape'), { openFile: true, searchOpen: true }, { kind: 'close-file' }],
    ['Escape with the search open', press('Escape'), { searchOpen: true }, { kind: 'close-search' }],
    ['Escape while typing', press('Escape', { typing: true }), { searchOpen: true }, null],
    ['Ctrl+K', press('k', { ctrlKey: true }), {}, { kind: 'toggle-palette' }],
    ['Ctrl+Shift+T (upper case)', press('T', { ctrlKey: true, shiftKey: true }), {}, { kind: 'cycle-theme' }],
    ['Ctrl+1', press('1', { ctrlKey: true }), {}, { kind: 'mode', mode: 'history', direct: false }],
    ['Meta+2', press('2', { metaKey: true }), {}, { kind: 'mode', mode: 'changes', direct: true }],
    ['Ctrl+,', press(',', { ctrlKey: true }), {}, { kind: 'toggle-settings' }],
    ['Ctrl+O', press('o', { ctrlKey: true }), {}, { kind: 'open' }],
    ['Ctrl+W without tabs', press('w', { ctrlKey: true }), { tabCount: 0 }, null],
    ['Ctrl+Tab', press('Tab', { ctrlKey: true }), { tabCount: 3, activeTab: 2 }, { kind: 'tab', index: 0 }],
    ['Ctrl+Shift+Tab', press('Tab', { ctrlKey: true, shiftKey: true }), { tabCount: 3, activeTab: 0 }, { kind: 'tab', index: 2 }],
    ['Ctrl+PageUp', press('PageUp', { ctrlKey: true }), { tabCount: 3, activeTab: 1 }, { kind: 'tab', index: 0 }],
    ['Ctrl+Tab with one tab', press('Tab', { ctrlKey: true }), { tabCount: 1 }, null],
    ['Alt+2', press('2', { altKey: true }), {}, { kind: 'tab', index: 1 }],
    ['Alt+3 with two tabs', press('3', { altKey: true }), {}, null],
    ['?', press('?', { shiftKey: true }), {}, { kind: 'toggle-shortcuts' }],
    ['r in the graph', press('r'), {}, { kind: 'refresh' }],
    ['R with Shift', press('R', { shiftKey: true }), {}, { kind: 'refresh' }],
    ['r in the message box', press('r', { typing: true }), {}, null],
    ['Ctrl+R', press('r', { ctrlKey: true }), {}, null],
  ])('%s', (_name, e, c, result) => expect(keyCommand(e, ctx(c))).toEqual(result));
});

describe('menu ids', () => {
  function fake(state: Record<string, unknown>) {
    const pushes: [string, string][] = [];
    const sets: unknown[] = [];
    const c = {
      getState: () => ({ tabs: [], activeTab: 0, stackModel: null, dialog: null, ...state }),
      push: (k: string, t: string) => pushes.push([k, t]),
      set: (p: unknown) => sets.push(p),
      openDialog: (d: unknown) => sets.push({ dialog: d }),
      cycleTheme: vi.fn(),
      closeTab: vi.fn(),
    } as unknown as AppController;
    const actions = { open: vi.fn(), refresh: vi.fn(), setMode: vi.fn(), cycleTheme: vi.fn(), clone: vi.fn(), restack: vi.fn() } as unknown as Actions;
    return { c, actions, pushes, sets };
  }

  it('says so when nothing needs restacking, and restacks the first stale branch otherwise', () => {
    const a = fake({ stackModel: { trunk: 'main', branches: [] } });
    runMenu(a.c, a.actions, 'restack');
    expect(a.pushes).toEqual([['info', 'Nothing needs restacking.']]);
    const b = fake({
      stackModel: {
        trunk: 'main',
        branches: [
          { name: 'x', state: 'needs-restack', parent: null, rebaseFrom: null },
          { name: 'y', state: 'needs-restack', parent: 'main', rebaseFrom: 'abc' },
        ],
      },
    });
    runMenu(b.c, b.actions, 'restack');
    expect(b.actions.restack).toHaveBeenCalledWith('y', 'main', 'abc');
  });

  it.each([
    ['view-history', { mode: 'history' }],
    ['view-changes', { mode: 'changes' }],
  ])('%s sets %j', (id, patch) => {
    const a = fake({});
    runMenu(a.c, a.actions, id);
    expect(a.sets).toEqual([patch]);
  });

  it.each([
    ['commands', 'openPalette'],
    ['keyboard', 'showShortcuts'],
    ['settings', 'openSettings'],
    ['new-branch', 'createBranch'],
    ['stash', 'stash'],
  ])('%s runs %s once it is built, and nothing before', (id, action) => {
    const a = fake({});
    runMenu(a.c, a.actions, id);
    expect(a.sets).toEqual([]);
    const built = vi.fn();
    runMenu(a.c, { ...a.actions, [action]: built } as Actions, id);
    expect(built).toHaveBeenCalledTimes(1);
    expect(a.sets).toEqual([]);
  });

  it('ignores close-tab without tabs and unknown ids', () => {
    const a = fake({});
    runMenu(a.c, a.actions, 'close-tab');
    runMenu(a.c, a.actions, 'check-updates');
    runMenu(a.c, a.actions, 'nonsense');
    expect(a.c.closeTab).not.toHaveBeenCalled();
    expect(a.sets).toEqual([]);
  });
});

describe('keys whose view is not built', () => {
  function fake(dialog: string | null = null) {
    const sets: unknown[] = [];
    const c = {
      getState: () => ({ tabs: [], activeTab: 0, dialog: dialog ? { kind: dialog } : null, paletteOpen: false }),
      set: (p: unknown) => sets.push(p),
      openDialog: (d: unknown) => sets.push({ dialog: d }),
    } as unknown as AppController;
    return { c, sets };
  }
  const none = { open: vi.fn(), refresh: vi.fn(), setMode: vi.fn(), cycleTheme: vi.fn(), clone: vi.fn() } as unknown as Actions;
  const built = { ...none, openPalette: vi.fn(), openSettings: vi.fn(), showShortcuts: vi.fn() } as unknown as Actions;

  it.each<[string, Parameters<typeof runKeyCommand>[2], unknown]>([
    ['Ctrl+K', { kind: 'toggle-palette' }, { paletteOpen: true }],
    ['Ctrl+,', { kind: 'toggle-settings' }, { dialog: { kind: 'settings' } }],
    ['?', { kind: 'toggle-shortcuts' }, { dialog: { kind: 'shortcuts' } }],
  ])('%s is left to the page until its view exists, then toggles it', (_name, cmd, patch) => {
    const a = fake();
    expect(runKeyCommand(a.c, none, cmd)).toBe(false);
    expect(a.sets).toEqual([]);
    expect(runKeyCommand(a.c, built, cmd)).toBe(true);
    expect(a.sets).toEqual([patch]);
  });

  it('closes the open settings dialog with the same key', () => {
    const a = fake('settings');
    expect(runKeyCommand(a.c, built, { kind: 'toggle-settings' })).toBe(true);
    expect(a.sets).toEqual([{ dialog: null }]);
  });

  it('handles the keys of built actions', () => {
    const a = fake();
    expect(runKeyCommand(a.c, none, { kind: 'refresh' })).toBe(true);
    expect(none.refresh).toHaveBeenCalled();
  });
});
