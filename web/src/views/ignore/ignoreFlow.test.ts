import { describe, expect, it } from 'vitest';
import { fakeApi, type Handler } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { Session } from '../../state/session';
import { ignoreFile, ignoreWith } from './ignoreFlow';
import { memoryStorage } from '../../test/memoryStorage';

async function setup(overrides: Record<string, Handler>) {
  const f = fakeApi({ ignore: () => null, ...overrides });
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), root: document.createElement('html') });
  await c.openRepo('/r');
  f.calls.length = 0;
  return { f, c, toasts };
}

describe('ignoring a file by its own path', () => {
  const file = 'src/[a-z]*';
  const pattern = '/src/\\[a-z]\\*';

  it.each([
    ['yes', [['can_ignore', { path: '/r/', file }], ['ignore', { path: '/r/', pattern, destination: 'shared' }]], [['success', `Ignoring ${pattern}`]], null],
    ['already', [['can_ignore', { path: '/r/', file }]], [['info', `${pattern} is already ignored`]], null],
    ['tracked', [['can_ignore', { path: '/r/', file }]], [], { kind: 'untrack', file, pattern }],
  ])('when can_ignore answers %s', async (answer, calls, toasts, dialog) => {
    const t = await setup({ can_ignore: () => answer });
    await ignoreFile(t.c, file);
    expect(t.f.calls.filter((x) => x[0] === 'can_ignore' || x[0] === 'ignore')).toEqual(calls);
    expect(t.toasts).toEqual(toasts);
    expect(t.c.getState().dialog).toEqual(dialog);
  });
});

describe('confirming the ignore dialog', () => {
  it('closes the dialog and writes the rule where it was asked to go', async () => {
    const t = await setup({ can_ignore: () => 'yes' });
    t.c.openDialog({ kind: 'ignore', file: 'a b ' });
    await ignoreWith(t.c, '/a b\\ ', 'private');
    expect(t.c.getState().dialog).toBeNull();
    expect(t.f.calls.find((x) => x[0] === 'ignore')?.[1]).toEqual({ path: '/r/', pattern: '/a b\\ ', destination: 'private' });
    expect(t.toasts).toEqual([['success', 'Ignoring /a b\\ , just for you']]);
  });

  it('asks to stop tracking a tracked file first, with the chosen pattern', async () => {
    const t = await setup({ can_ignore: () => 'tracked' });
    t.c.openDialog({ kind: 'ignore', file: 'build/out.o' });
    await ignoreWith(t.c, '*.o', 'shared');
    expect(t.c.getState().dialog).toEqual({ kind: 'untrack', file: 'build/out.o', pattern: '*.o' });
    expect(t.f.count('ignore')).toBe(0);
  });
});
