// The history search over the loaded graph rows.
import type { RowDto } from '../../api';

/** The query's words: trimmed, lower case, split at white space. */
export function searchWords(query: string): string[] {
  return query.trim().toLowerCase().split(/\s+/).filter(Boolean);
}

/**
 * The rows that match every word of the query, in the graph's order. A word
 * matches a row whose summary or author contains it, whose full id begins
 * with it, whose short id contains it, or one of whose ref names contains it.
 */
export function matchCommits(rows: readonly RowDto[], query: string): RowDto[] {
  const words = searchWords(query);
  if (words.length === 0) return [];
  return rows.filter((r) => {
    const summary = r.summary.toLowerCase();
    const author = r.author.toLowerCase();
    const id = r.id.toLowerCase();
    const short = r.short.toLowerCase();
    const refs = r.refs.map((f) => f.name.toLowerCase());
    return words.every(
      (w) => summary.includes(w) || author.includes(w) || id.startsWith(w) || short.includes(w) || refs.some((n) => n.includes(w)),
    );
  });
}
