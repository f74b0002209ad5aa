import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { literalPattern, trimPattern } from './pattern';

describe('a path as a literal ignore pattern', () => {
  it.each([
    ['notes.txt', '/notes.txt'],
    ['/build/out.log', '/build/out.log'],
    ['[a-z]*', '/\\[a-z]\\*'],
    ['what?.md', '/what\\?.md'],
    ['back\\slash', '/back\\\\slash'],
    ['ends in blanks  ', '/ends in blanks\\ \\ '],
    ['dir [1]/tab\t', '/dir \\[1]/tab\\\t'],
  ])('%j becomes %j', (path, pattern) => {
    expect(literalPattern(path)).toBe(pattern);
  });

  it('trimming keeps a blank that a backslash escapes, and only that', () => {
    expect(trimPattern('  /a.txt  ')).toBe('/a.txt');
    expect(trimPattern('/ends\\ \\  ')).toBe('/ends\\ \\ ');
    expect(trimPattern('/two\\\\  ')).toBe('/two\\\\');
    expect(trimPattern('   ')).toBe('');
  });
});

describe('git reads each pattern as its path alone', () => {
  const root = mkdtempSync(join(tmpdir(), 'velmor-ignore-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  const env = { ...process.env, HOME: root, XDG_CONFIG_HOME: join(root, '.config'), GIT_CONFIG_NOSYSTEM: '1' };
  const repo = join(root, 'repo');
  mkdirSync(repo);
  execFileSync('git', ['init', '-q', repo], { env });
  const names = ['[a-z]*', 'abc', 'what?', 'whatX', 'back\\slash', 'trail ', 'trail', 'star*', 'starry'];
  for (const n of names) writeFileSync(join(repo, n), 'x\n');

  const ignoredBy = (pattern: string) => {
    writeFileSync(join(repo, '.gitignore'), `${pattern}\n`);
    const out = execFileSync('git', ['ls-files', '--others', '--ignored', '--exclude-standard', '-z'], { cwd: repo, env }).toString();
    return out.split('\0').filter(Boolean).sort();
  };

  it.each(names)('%j', (name) => {
    expect(ignoredBy(literalPattern(name))).toEqual([name]);
  });
});
