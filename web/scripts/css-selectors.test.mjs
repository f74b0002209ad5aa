import { describe, expect, it } from 'vitest';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { declaredTwice, frontEndSheets, rules } from './css-selectors.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

describe('selectors declared in more than one style sheet', () => {
  it('finds none in the front end: each selector has one home', () => {
    expect(declaredTwice(frontEndSheets(webDir))).toEqual([]);
  });

  it.each([
    ['a selector in two files', { 'a.css': '.x { color: red; }', 'b.css': '.x { width: 1px; }' }, [{ selector: '.x', files: ['a.css', 'b.css'] }]],
    ['one member of a selector list', { 'a.css': '.x, .y:hover { color: red; }', 'b.css': '.y:hover{width:1px}' }, [{ selector: '.y:hover', files: ['a.css', 'b.css'] }]],
    ['spacing does not hide a selector', { 'a.css': '.x  >  .y { color: red; }', 'b.css': '.x >\n .y { width: 1px; }' }, [{ selector: '.x > .y', files: ['a.css', 'b.css'] }]],
    ['the same media query', { 'a.css': '@media (max-width: 9px) { .x { color: red; } }', 'b.css': '@media (max-width: 9px) { .x { width: 1px; } }' },
      [{ selector: '@media (max-width: 9px) { .x }', files: ['a.css', 'b.css'] }]],
    ['a selector twice in one file', { 'a.css': '.x { color: red; } .x:hover { color: blue; } .x { width: 1px; }' }, []],
    ['a media rule beside a plain rule', { 'a.css': '.x { color: red; }', 'b.css': '@media (max-width: 9px) { .x { width: 1px; } }' }, []],
    ['commas inside :is() and attributes', { 'a.css': ':is(.x, .y) { color: red; } [title="a,b"] { width: 1px; }', 'b.css': '.x { color: red; } .y { width: 1px; }' }, []],
    ['comments, imports, font faces and key frames', {
      'a.css': "@import './b.css';\n/* .x { } */ @font-face { font-family: F; src: url(f.woff2); } @keyframes k { from { opacity: 0; } to { opacity: 1; } }",
      'b.css': '@font-face { font-family: G; } @keyframes k { from { opacity: 0; } }',
    }, []],
  ])('%s', (_, sheets, expected) => {
    expect(declaredTwice(sheets)).toEqual(expected);
  });

  it('reads each rule with its selector, context and declarations', () => {
    expect(rules('.a, .b { color: red; }\n@media (x) { @supports (y) { .c { width: 1px } } }')).toEqual([
      { selector: '.a', context: '', body: 'color: red;' },
      { selector: '.b', context: '', body: 'color: red;' },
      { selector: '.c', context: '@media (x) @supports (y)', body: 'width: 1px' },
    ]);
  });
});
