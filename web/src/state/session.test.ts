import { describe, expect, it } from 'vitest';
import { deferred, fakeApi, settle } from '../test/fakeApi';
import {
  applyTheme, MAX_UNPINNED, nextTheme, readDiffOptions, readPaneSize, readRecents, readTheme, Session, togglePin, touchRecent,
} from './session';
import { memoryStorage } from '../test/memoryStorage';

describe('session store', () => {
  it('coalesces any number of changes during one write into exactly one more', async () => {
    const first = deferred();
    const writes: Record<string, unknown>[] = [];
    const f = fakeApi({
      write_session: (a) => {
        writes.push(a.state as Record<string, unknown>);
        return writes.length === 1 ? first.promise : null;
      },
    });
    const s = new Session(f.api, memoryStorage());
    await s.load();
    s.set('velmor.theme', 'dark');
    for (let i = 0; i < 10; i++) s.set('velmor.pane.tree', 100 + i);
    await settle();
    expect(writes).toHaveLength(1);
    first.resolve(null);
    await settle();
    expect(writes).toHaveLength(2);
    expect(writes[1]['velmor.pane.tree']).toBe(109);
    expect(writes[0]).toEqual({ 'velmor.theme': 'dark' });
  });

  it('changes nothing on disk before it is loaded, and survives a failed read', async () => {
    const f = fakeApi({ read_session: () => { throw 'broken'; } });
    const s = new Session(f.api, memoryStorage());
    s.set('x', 1);
    expect(f.count('write_session')).toBe(0);
    await s.load();
    expect(s.get('x', 'none')).toBe('none');
    expect(f.count('write_session')).toBe(0);
  });

  it.each([
    ['a JSON text', '"dark"', 'dark'],
    ['a plain text', 'dark', 'dark'],
  ])('takes over the theme from local storage as %s and writes it', async (_what, raw, theme) => {
    const f = fakeApi();
    const s = new Session(f.api, memoryStorage({ 'velmor.theme': raw }));
    await s.load();
    expect(readTheme(s)).toBe(theme);
    await settle();
    expect(f.calls.filter((c) => c[0] === 'write_session').map((c) => (c[1].state as Record<string, unknown>)['velmor.theme'])).toEqual([theme]);
  });

  it('prefers the session over local storage and answers a stored null as null', async () => {
    const f = fakeApi({ read_session: () => ({ 'velmor.theme': 'light', 'velmor.pane.tree': null }) });
    const s = new Session(f.api, memoryStorage({ 'velmor.theme': '"dark"' }));
    await s.load();
    expect(readTheme(s)).toBe('light');
    expect(s.get('velmor.pane.tree', 5)).toBeNull();
    expect(f.count('write_session')).toBe(0);
  });
});

describe('preferences', () => {
  const withSession = async (state: Record<string, unknown>) => {
    const s = new Session(fakeApi({ read_session: () => state }).api, memoryStorage());
    await s.load();
    return s;
  };

  it.each([
    [{ 'velmor.theme': 'dark' }, 'dark'],
    [{ 'velmor.theme': 'sepia' }, 'system'],
    [{}, 'system'],
  ])('theme of %j is %s', async (state, theme) => expect(readTheme(await withSession(state))).toBe(theme));

  it.each([
    ['light', 'dark'],
    ['dark', 'system'],
    ['system', 'light'],
  ] as const)('the theme after %s is %s', (a, b) => expect(nextTheme(a)).toBe(b));

  it('applies a theme to the document and stores it', async () => {
    const s = await withSession({});
    const root = document.createElement('html');
    applyTheme(s, 'dark', root);
    expect(root.getAttribute('data-theme')).toBe('dark');
    applyTheme(s, 'system', root);
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(s.get('velmor.theme', null)).toBe('system');
  });

  it('lays stored diff options over the defaults', async () => {
    expect(readDiffOptions(await withSession({ 'velmor.diff': { wrap: true } }))).toEqual({ mode: 'unified', wrap: true, ignoreWhitespace: false });
    expect(readDiffOptions(await withSession({ 'velmor.diff': 'x' }))).toEqual({ mode: 'unified', wrap: false, ignoreWhitespace: false });
  });

  it.each([
    [900, 900],
    ['320', 320],
    ['0', undefined],
    [-4, undefined],
    ['wide', undefined],
    [null, undefined],
  ])('a stored pane size of %j reads as %j', async (v, size) => {
    expect(readPaneSize(await withSession({ 'velmor.pane.tree': v }), 'tree')).toBe(size);
  });
});

describe('recent repositories', () => {
  const fresh = async (recent: unknown = []) => {
    const s = new Session(fakeApi({ read_session: () => ({ 'velmor.recentRepos': recent }) }).api, memoryStorage());
    await s.load();
    return s;
  };

  it('keeps 20 unpinned records and every pinned one', async () => {
    const pinned = Array.from({ length: 3 }, (_, i) => ({ path: `/p${i}`, name: `p${i}`, at: i, pinned: true }));
    const s = await fresh(pinned);
    for (let i = 1; i <= MAX_UNPINNED + 1; i++) touchRecent(s, `/r${i}`, 1000 + i);
    const list = readRecents(s);
    expect(list.filter((r) => r.pinned)).toHaveLength(3);
    const unpinned = list.filter((r) => !r.pinned).map((r) => r.path);
    expect(unpinned).toHaveLength(20);
    expect(unpinned).not.toContain('/r1');
    expect(unpinned[0]).toBe('/r21');
  });

  it('reopening a pinned repository keeps it pinned and first among the pinned', async () => {
    const s = await fresh([
      { path: '/a', name: 'a', at: 10, pinned: true },
      { path: '/b', name: 'b', at: 20, pinned: true },
      { path: '/c', name: 'c', at: 30, pinned: false },
    ]);
    const list = touchRecent(s, '/a', 99);
    expect(list.map((r) => [r.path, r.pinned])).toEqual([['/a', true], ['/b', true], ['/c', false]]);
    expect(togglePin(s, '/c').map((r) => [r.path, r.pinned])).toEqual([['/a', true], ['/c', true], ['/b', true]]);
  });

  it('reads damaged records leniently', async () => {
    const s = await fresh([{ path: '/x/y', at: 'soon', pinned: 'yes' }, { name: 'no path' }, 7, { path: '/z', name: '', at: 5 }]);
    expect(readRecents(s)).toEqual([
      { path: '/z', name: 'z', at: 5, pinned: false },
      { path: '/x/y', name: 'y', at: 0, pinned: false },
    ]);
    expect(readRecents(await fresh('not a list'))).toEqual([]);
  });
});
