// The commit graph read from the reply's byte stream as it arrives.
import type { GraphDto } from '../api';
import { invokeStream, releasePiece } from '../shell';
import { GraphDecoder } from './graphText';

/** Rows enough to fill a window; once read, they are shown while the rest comes. */
export const FIRST_ROWS = 120;
// The longest the reading keeps the page from its other work.
const SLICE_MS = 50;
// The most bytes read between two looks at the time.
const SLICE_BYTES = 1 << 20;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// Lets the page render and paint `n` frames, waiting at most `capMs` for
// them (not at all while the page is hidden).
function frames(n: number, capMs: number): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function' || (typeof document !== 'undefined' && document.visibilityState === 'hidden')) {
      setTimeout(resolve, 0);
      return;
    }
    const timer = setTimeout(resolve, capMs);
    let seen = 0;
    const count = () => {
      if (++seen < n) {
        requestAnimationFrame(count);
        return;
      }
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0);
    };
    requestAnimationFrame(count);
  });
}

const task = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Lets rows just put in the state render, run their effects and paint. */
export const shownFrames = (): Promise<void> => frames(3, 300);

/**
 * The graph read from `stream`; `onRows` gets the first rows once they are in
 * (before the whole reply is). Null when the text is not of the expected shape.
 */
export async function readGraphStream(
  stream: ReadableStream<Uint8Array>,
  onRows?: (graph: GraphDto) => boolean | void,
): Promise<GraphDto | null> {
  const reader = stream.getReader();
  const d = new GraphDecoder();
  let shown = !onRows;
  // Whether `onRows` put the first rows on the screen (it answers true then).
  let onScreen = false;
  let slice = now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    // A large piece is read in slices, so that the first rows show and the page breathes.
    for (let at = 0; at < value.length; at += SLICE_BYTES) {
      d.push(value.subarray(at, at + SLICE_BYTES));
      if (d.failed) {
        void reader.cancel().catch(() => {});
        return null;
      }
      if (!shown && d.rows.length >= FIRST_ROWS) {
        shown = true;
        onScreen = onRows?.(d.partial()) === true;
        // The rows render, their effects run, then the canvas paints: a frame each.
        await frames(3, 300);
        slice = now();
      } else if (now() - slice > SLICE_MS) {
        await task();
        slice = now();
      }
    }
    releasePiece(value);
  }
  const graph = d.finish();
  // First rows shown early get their frames now, before the reads that come
  // next hold the window's process (it presents no frame while a command
  // runs, and the reading itself left the engine little room to paint): the
  // rows render, the canvas paints, the frame is shown.
  if (graph && onScreen) await frames(3, 1000);
  return graph;
}

/**
 * `commit_graph` through the stream when the shell offers one; the whole text
 * through `plain` (JSON.parse) when it does not or the text is not of the
 * expected shape.
 */
export async function streamCommitGraph(
  args: { path: string; limit?: number | null },
  plain: (args: { path: string; limit?: number | null }) => Promise<GraphDto>,
  onRows?: (graph: GraphDto) => boolean | void,
): Promise<GraphDto> {
  const stream = await invokeStream('commit_graph', { path: args.path, limit: args.limit ?? null });
  if (!stream) return plain(args);
  return (await readGraphStream(stream, onRows)) ?? plain(args);
}
