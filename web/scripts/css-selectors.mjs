// Lists the selectors that more than one style sheet declares. The shared
// sheets (src/styles) and each view's own sheet (src/views/**) end up in one
// bundle, the later import winning, so a selector with a rule in two files is
// drawn by whichever happens to come last: every selector has one home.
//
//   node scripts/css-selectors.mjs         prints each selector declared twice
//                                          with its files, and fails if any
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** Splits `text` at top-level commas (not inside brackets or parentheses). */
function splitList(text) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '(' || c === '[') depth += 1;
    else if (c === ')' || c === ']') depth -= 1;
    else if (c === ',' && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out.map((s) => s.trim().replace(/\s+/g, ' ')).filter(Boolean);
}

/**
 * The style rules of a sheet: each selector of each rule with the at-rule
 * context it sits in (e.g. "@media (max-width: 920px)") and its declarations.
 * Rules inside @font-face, @keyframes and the like hold no selectors.
 */
export function rules(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, (c) => ' '.repeat(c.length));
  const out = [];
  const walk = (from, to, context) => {
    let i = from;
    while (i < to) {
      const open = text.indexOf('{', i);
      const semi = text.indexOf(';', i);
      if (open < 0 || open >= to) return;
      // A statement at-rule such as @import ends at its semicolon.
      if (semi >= 0 && semi < open && text.slice(i, semi).trim().startsWith('@')) {
        i = semi + 1;
        continue;
      }
      let depth = 1;
      let close = open + 1;
      while (close < to && depth > 0) {
        if (text[close] === '{') depth += 1;
        else if (text[close] === '}') depth -= 1;
        close += 1;
      }
      const head = text.slice(i, open).trim().replace(/\s+/g, ' ');
      const body = text.slice(open + 1, close - 1);
      if (/^@(media|supports|layer|container)\b/.test(head)) {
        walk(open + 1, close - 1, context ? `${context} ${head}` : head);
      } else if (!head.startsWith('@')) {
        for (const selector of splitList(head)) out.push({ selector, context, body: body.trim().replace(/\s+/g, ' ') });
      }
      i = close;
    }
  };
  walk(0, text.length, '');
  return out;
}

/**
 * The selectors declared in more than one of `sheets` (name → text), each with
 * the names of the files that declare it, in the order given.
 */
export function declaredTwice(sheets) {
  const homes = new Map();
  for (const [name, css] of Object.entries(sheets)) {
    for (const { selector, context } of rules(css)) {
      const key = context ? `${context} { ${selector} }` : selector;
      const files = homes.get(key) ?? [];
      if (!files.includes(name)) files.push(name);
      homes.set(key, files);
    }
  }
  return [...homes].filter(([, files]) => files.length > 1).map(([selector, files]) => ({ selector, files }));
}

/** Every style sheet of the front end, by its path under web/. */
export function frontEndSheets(webDir) {
  const sheets = {};
  const visit = (dir) => {
    for (const entry of readdirSync(dir).sort()) {
      const full = path.join(dir, entry);
      if (statSync(full).isDirectory()) visit(full);
      else if (entry.endsWith('.css')) sheets[path.relative(webDir, full)] = readFileSync(full, 'utf8');
    }
  };
  visit(path.join(webDir, 'src'));
  return sheets;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const twice = declaredTwice(frontEndSheets(webDir));
  for (const { selector, files } of twice) console.log(`${selector}\t${files.join(' ')}`);
  if (twice.length > 0) {
    console.error(`${twice.length} selectors are declared in more than one style sheet`);
    process.exit(1);
  }
}
