import { describe, expect, it } from 'vitest';
import { cloneFolderName } from './actions';

describe('cloneFolderName', () => {
  it.each([
    ['https://example.com/team/parser.git', 'parser'],
    ['https://example.com/team/parser', 'parser'],
    ['https://example.com/team/parser/', 'parser'],
    ['https://example.com/team/parser.git/', 'parser'],
    ['https://example.com/team/parser.git//', 'parser'],
    ['https://example.com/team/parser//', 'parser'],
    ['git@example.com:team/parser.git', 'parser'],
    ['git@example.com:parser.git', 'parser'],
    ['  /srv/git/parser.git  ', 'parser'],
    ['/srv/git/parser/.git', 'parser'],
    ['file:///srv/git/parser.git.git', 'parser.git'],
    ['https://example.com/team/my.repo', 'my.repo'],
    ['', 'repo'],
    ['/', 'repo'],
    ['.git', 'repo'],
    ['.', 'repo'],
    ['..', 'repo'],
    ['https://example.com/team/..', 'repo'],
    ['https://example.com/team/../', 'repo'],
    ['/srv/git/.', 'repo'],
    ['/srv/git/..git', 'repo'],
    ['host:..', 'repo'],
    ['/srv/git/...', '...'],
  ])('%j clones into %j', (url, name) => expect(cloneFolderName(url)).toBe(name));
});
