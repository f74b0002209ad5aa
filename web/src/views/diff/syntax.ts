// Syntax colours of diff lines: which grammar colours a file, and the
// coloured pieces of one line. Only the grammars below are registered.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import ini from 'highlight.js/lib/languages/ini';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import shell from 'highlight.js/lib/languages/shell';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import type { SyntaxPiece } from './wordDiff';

const GRAMMARS = { bash, css, go, ini, java, javascript, json, markdown, python, ruby, rust, shell, sql, typescript, xml, yaml };
for (const [name, grammar] of Object.entries(GRAMMARS)) hljs.registerLanguage(name, grammar);

const BY_NAME = new Map(Object.entries({ dockerfile: 'bash', makefile: 'bash', gemfile: 'ruby', rakefile: 'ruby' }));

const BY_EXTENSION = new Map(Object.entries({
  bash: 'bash', zsh: 'bash',
  sh: 'shell',
  css: 'css', scss: 'css',
  go: 'go',
  toml: 'ini',
  java: 'java',
  js: 'javascript', cjs: 'javascript', mjs: 'javascript', jsx: 'javascript',
  ts: 'typescript', mts: 'typescript', tsx: 'typescript',
  json: 'json',
  md: 'markdown',
  py: 'python',
  rb: 'ruby',
  rs: 'rust',
  sql: 'sql',
  xml: 'xml', html: 'xml', htm: 'xml', svg: 'xml',
  yaml: 'yaml', yml: 'yaml',
  // No grammar is registered for C, so C sources are drawn plain.
  c: 'cpp',
}));

/** The grammar that colours a file, or null for plain text. */
export function languageForPath(path: string): string | null {
  const name = (path.split(/[/\\]/).pop() ?? '').toLowerCase();
  const special = BY_NAME.get(name);
  if (special) return special;
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const grammar = BY_EXTENSION.get(name.slice(dot + 1));
  return grammar && hljs.getLanguage(grammar) ? grammar : null;
}

function collect(node: Node, cls: string | null, out: SyntaxPiece[]): void {
  node.childNodes.forEach((child) => {
    if (child.nodeType === Node.TEXT_NODE) {
      const text = child.textContent ?? '';
      if (text) out.push({ text, cls });
    } else if (child instanceof Element) {
      collect(child, child.getAttribute('class') || cls, out);
    }
  });
}

/**
 * The coloured pieces of one line, each with the class of its nearest
 * classed element. Lines are coloured one by one, with no state carried over.
 */
export function highlightLine(text: string, grammar: string | null): SyntaxPiece[] {
  const plain = [{ text, cls: null }];
  if (!grammar || text === '') return plain;
  let html: string;
  try {
    html = hljs.highlight(text, { language: grammar, ignoreIllegals: true }).value;
  } catch {
    return plain;
  }
  const template = document.createElement('template');
  template.innerHTML = html;
  const out: SyntaxPiece[] = [];
  collect(template.content, null, out);
  return out.length > 0 ? out : plain;
}
