// Ignore rules written for one path, so git reads the path literally.

/**
 * A path as an ignore pattern matching that path only: anchored at the top of
 * the working tree, with the characters git's matching treats specially
 * (`\`, `*`, `?`, `[`) and the blanks at its end (which git drops) escaped.
 * A file named `[a-z]*` then hides itself, not every lower-case entry.
 */
export function literalPattern(path: string): string {
  const bare = path.replace(/^\/+/, '');
  let keep = bare.length;
  while (keep > 0 && (bare[keep - 1] === ' ' || bare[keep - 1] === '\t')) keep--;
  let out = '/';
  for (let i = 0; i < bare.length; i++) {
    const ch = bare[i];
    if (ch === '\\' || ch === '*' || ch === '?' || ch === '[' || i >= keep) out += '\\';
    out += ch;
  }
  return out;
}

/**
 * The pattern as written and as sent: blanks trimmed from both ends, except
 * a blank at the end that a backslash escapes, which is part of the rule.
 */
export function trimPattern(text: string): string {
  const start = text.length - text.trimStart().length;
  let end = text.trimEnd().length;
  if (end > start && end < text.length && (text[end] === ' ' || text[end] === '\t')) {
    let slashes = 0;
    while (end - slashes - 1 >= start && text[end - slashes - 1] === '\\') slashes++;
    if (slashes % 2 === 1) end++;
  }
  return end > start ? text.slice(start, end) : '';
}
