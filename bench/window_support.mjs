// Shared by the window benchmarks.

// Page-side source: a stand-in for the graph over the same box, a long list
// of static text rows, as the yardstick the graph's scrolling is compared
// with. Defines `plainList(over)`, which answers the scrolling element and
// its content.
export const plainList = `
  function plainList(over) {
    const r = over.getBoundingClientRect();
    const shade = document.createElement('div');
    Object.assign(shade.style, { position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px',
      height: r.height + 'px', overflow: 'auto', zIndex: 50, background: 'var(--card)' });
    const inner = document.createElement('div');
    inner.style.height = (50000 * 32) + 'px';
    inner.style.position = 'relative';
    for (let i = 0; i < 49; ++i) {
      const d = document.createElement('div');
      d.className = 'row';
      Object.assign(d.style, { position: 'absolute', top: (i * 32) + 'px', left: 0, right: 0, height: '32px' });
      d.textContent = 'A plain row of text standing in for a commit, number ' + i;
      inner.appendChild(d);
    }
    shade.appendChild(inner);
    document.body.appendChild(shade);
    return { shade, inner };
  }
`;

// Page-side source, run where `b` is the bench's record: notes when the
// graph's canvas is first painted (and the frame after it) and when its
// first rows are in the document.
export const firstGraphPaint = `
  const fill = CanvasRenderingContext2D.prototype.fill;
  CanvasRenderingContext2D.prototype.fill = function (...a) {
    if (b.paintedAt === null && this.canvas.classList.contains('graph-canvas')) {
      b.paintedAt = performance.now();
      requestAnimationFrame(() => (b.frameAt = performance.now()));
    }
    return fill.apply(this, a);
  };
  new MutationObserver((list, obs) => {
    if (document.querySelector('.graph-wrap .row')) { b.rowsAt = performance.now(); obs.disconnect(); }
  }).observe(document.body, { childList: true, subtree: true });
`;

// Median, 95th percentile and worst of a list of times.
export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95), worst: s[s.length - 1] };
};

// Page-side source: `pipedReply(r, rec)` notes a reply handed over in shared
// memory on the call's record (its blocks are all in the web process once the
// answer's head is; the body is empty) and answers whether it was one.
export const pipedReply = `
  function pipedReply(r, rec) {
    const piped = r.headers.get('X-Velmor-Piped');
    if (piped === null) return false;
    rec.body = rec.head;
    rec.bytes = Number(piped);
    rec.piped = true;
    return true;
  }
`;
