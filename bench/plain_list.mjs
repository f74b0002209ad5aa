// Page-side source shared by the window benchmarks: a stand-in for the graph
// over the same box, a long list of static text rows, as the yardstick the
// graph's scrolling is compared with. Defines `plainList(over)`, which
// answers the scrolling element and its content.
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
