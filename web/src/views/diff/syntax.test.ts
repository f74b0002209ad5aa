import { describe, expect, it } from 'vitest';
import { highlightLine, languageForPath } from './syntax';

describe('languageForPath', () => {
  it.each([
    ['Makefile', 'bash'],
    ['src/Dockerfile', 'bash'],
    ['Gemfile', 'ruby'],
    ['tasks\\Rakefile', 'ruby'],
    ['notes.TXT', null],
    ['scripts/run.sh', 'shell'],
    ['setup.zsh', 'bash'],
    ['style.scss', 'css'],
    ['app.JS', 'javascript'],
    ['lib/x.mjs', 'javascript'],
    ['web/src/App.tsx', 'typescript'],
    ['Cargo.toml', 'ini'],
    ['icon.svg', 'xml'],
    ['ci.yml', 'yaml'],
    ['README.md', 'markdown'],
    ['main.c', null],
    ['main.cpp', null],
    ['.bashrc', null],
    ['LICENSE', null],
    ['archive.tar.gz', null],
    ['dir.py/file', null],
    ['trailing.', null],
    ['constructor', null],
    ['x.constructor', null],
    ['x.toString', null],
  ])('%j is coloured as %j', (path, grammar) => expect(languageForPath(path)).toBe(grammar));
});

describe('highlightLine', () => {
  it.each([
    ['', 'typescript'],
    ['const x = 1;', null],
  ])('answers %j with grammar %j as one plain piece', (text, grammar) => {
    expect(highlightLine(text, grammar)).toEqual([{ text, cls: null }]);
  });

  it('colours a line into classed pieces that give the line back whole', () => {
    const text = 'const name = "a<b>&c"; // note';
    const pieces = highlightLine(text, 'typescript');
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    expect(pieces.find((p) => p.text === 'const')?.cls).toMatch(/keyword/);
    expect(pieces.find((p) => p.text.includes('a<b>&c'))?.cls).toMatch(/string/);
    expect(pieces.find((p) => p.text.includes('// note'))?.cls).toMatch(/comment/);
    expect(pieces.find((p) => p.text === ' = ')?.cls ?? null).toBeNull();
  });

  it('colours each line by itself, so the middle of a block comment is plain text', () => {
    expect(highlightLine('/* start', 'javascript')[0].cls).toMatch(/comment/);
    expect(highlightLine('  middle of it', 'javascript').every((p) => !p.cls || !/comment/.test(p.cls))).toBe(true);
  });

  it('keeps going past what the grammar finds illegal', () => {
    const text = '{"a": 1, ]]] @@@ }';
    expect(highlightLine(text, 'json').map((p) => p.text).join('')).toBe(text);
  });

  it('falls back to plain text for a grammar it does not know', () => {
    expect(highlightLine('int main() {}', 'cpp')).toEqual([{ text: 'int main() {}', cls: null }]);
  });
});
