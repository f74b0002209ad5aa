// The small markdown subset of review texts: paragraphs, fenced code blocks
// and quotes, with code spans, links and bold inside. Everything is drawn as
// React text: no HTML of a comment is ever interpreted, and links open nothing.
import type { ReactNode } from 'react';

export type Block =
  | { kind: 'paragraph'; text: string }
  | { kind: 'code'; language: string; text: string }
  | { kind: 'quote'; text: string };

const FENCE = /^\s*```(\w*)\s*$/;

export function parseBlocks(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let fence: { language: string; lines: string[] } | null = null;
  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join('\n') });
    paragraph = [];
  };
  for (const line of source.replace(/\r\n/g, '\n').split('\n')) {
    const f = FENCE.exec(line);
    if (fence) {
      if (f) {
        blocks.push({ kind: 'code', language: fence.language, text: fence.lines.join('\n') });
        fence = null;
      } else {
        fence.lines.push(line);
      }
    } else if (f) {
      endParagraph();
      fence = { language: f[1], lines: [] };
    } else if (line.startsWith('> ')) {
      endParagraph();
      blocks.push({ kind: 'quote', text: line.slice(2) });
    } else if (line.trim() === '') {
      endParagraph();
    } else {
      paragraph.push(line);
    }
  }
  if (fence) blocks.push({ kind: 'code', language: fence.language, text: fence.lines.join('\n') });
  endParagraph();
  return blocks;
}

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; text: string; target: string }
  | { kind: 'bold'; text: string };

// Tried in this order at each position; the earliest position wins.
const INLINE = /`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\)|\*\*([^*]+)\*\*/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    const start = m.index ?? 0;
    if (start > at) out.push({ kind: 'text', text: text.slice(at, start) });
    if (m[1] !== undefined) out.push({ kind: 'code', text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: 'link', text: m[2], target: m[3] });
    else out.push({ kind: 'bold', text: m[4] });
    at = start + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out;
}

export function renderInline(text: string): ReactNode[] {
  return parseInline(text).map((p, i) => {
    switch (p.kind) {
      case 'code':
        return <code key={i}>{p.text}</code>;
      case 'link':
        return (
          <span key={i} className="md-link" title={p.target}>
            {p.text}
          </span>
        );
      case 'bold':
        return <strong key={i}>{p.text}</strong>;
      default:
        return p.text;
    }
  });
}

export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="md">
      {parseBlocks(text).map((b, i) =>
        b.kind === 'code' ? (
          <pre key={i} className="md-code">
            {b.text}
          </pre>
        ) : b.kind === 'quote' ? (
          <blockquote key={i} className="md-quote">
            {renderInline(b.text)}
          </blockquote>
        ) : (
          <p key={i}>{renderInline(b.text)}</p>
        ),
      )}
    </div>
  );
}
