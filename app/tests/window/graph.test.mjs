// The commit graph as painted in the window: a repository without any of
// the usual trunk names, a merge on two lanes, and the theme switched from
// the toolbar.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  Window, click, look, mergeRepo, privateEnvironment, readSession, shapedRepo, waitForSelected, waitForSession, writeSession,
} from "./support.mjs";

// The colour at a point of the graph canvas (layout pixels from the top left
// of the list), and the colour a lane token paints as, both as [r, g, b, a].
const canvasColours = `
  const [points, tokens] = arguments;
  const c = document.querySelector('.graph-canvas');
  const ratio = window.devicePixelRatio || 1;
  const ctx = c.getContext('2d');
  const at = points.map(([x, y]) => Array.from(ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data));
  const probe = document.createElement('canvas');
  probe.width = probe.height = 1;
  const p = probe.getContext('2d');
  const style = getComputedStyle(document.documentElement);
  const lanes = tokens.map((t) => {
    p.clearRect(0, 0, 1, 1);
    p.fillStyle = style.getPropertyValue(t).trim();
    p.fillRect(0, 0, 1, 1);
    return Array.from(p.getImageData(0, 0, 1, 1).data);
  });
  return { at, lanes, width: c.style.width, indent: document.querySelector('.graph-wrap .row').style.paddingLeft,
           rowHeight: document.querySelector('.graph-wrap .row').offsetHeight };`;

test("a repository with no main, master, trunk or develop still shows its graph, its texts as text", async () => {
  const scratch = privateEnvironment();
  const loud = `end <img src=x onerror="window.__pwned = 1"> & <b>bold</b>`;
  const repo = shapedRepo(scratch.root, "odd", "work", (git, write) => {
    for (const s of ["start", "middle", loud]) {
      write("f.txt", `${s}\n`);
      git("add", "f.txt");
      git("commit", "-q", "-m", s);
    }
    git("branch", "<b>side", "HEAD~1");
  });
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, loud);
    const rows = await w.run(look.rows);
    assert.deepEqual(rows.map((r) => r.summary), [loud, "middle", "start"]);
    // The branches show on their commits.
    const refs = await w.run(`return Array.from(document.querySelectorAll('.graph-wrap .row')).map((r) =>
      Array.from(r.querySelectorAll('.ref')).map((b) => b.className + ':' + b.textContent))`);
    assert.deepEqual(refs, [["ref ref-head:work"], ["ref ref-branch:<b>side"], []]);
    assert.deepEqual(await w.run(look.tabs), [{ name: "odd", active: true }]);
    // Nothing of the repository's text became markup.
    assert.equal(await w.run("return document.querySelectorAll('#root img, #root b').length"), 0);
    assert.equal(await w.run("return window.__pwned === undefined"), true);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a merge is painted on two lanes, each dot in its lane's colour", async () => {
  const scratch = privateEnvironment();
  const repo = mergeRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "merge topic");
    const graph = await w.invoke("commit_graph", { path: repo.opened, limit: null });
    assert.equal(graph.ok, true);
    assert.equal(graph.value.laneCount, 2);
    const shown = (await w.run(look.rows)).map((r) => r.summary);
    assert.deepEqual(shown, graph.value.rows.map((r) => r.summary));
    assert.deepEqual(new Set(graph.value.rows.map((r) => r.lane)), new Set([0, 1]));

    // Wait for a painting pass, then look at every dot's centre.
    await w.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    const rowHeight = await w.run("return document.querySelector('.graph-wrap .row').offsetHeight");
    const points = graph.value.rows.map((r, i) => [13 + 13 * r.lane, i * rowHeight + rowHeight / 2]);
    const seen = await w.run(`${canvasColours}`, points, ["--lane-0", "--lane-1"]);
    assert.equal(seen.width, "52px"); // 26 + 13 per lane
    assert.equal(seen.indent, "52px");
    graph.value.rows.forEach((r, i) => {
      assert.deepEqual(seen.at[i], seen.lanes[r.lane], `the dot of ${r.summary} on lane ${r.lane}`);
    });
    assert.notDeepEqual(seen.lanes[0], seen.lanes[1]);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("the theme switches between light, dark and system, in the document and the session", async () => {
  const scratch = privateEnvironment();
  const repo = mergeRepo(scratch.root, "themed");
  const w = await Window.open({ args: [repo.dir] });
  const data = w.home.dirs.data;
  try {
    await waitForSelected(w, "merge topic");
    // Nothing stored: the system's choice, no attribute.
    assert.equal(await w.run("return document.documentElement.getAttribute('data-theme')"), null);
    await waitForSession(data, (s) => s["velmor.theme"] === "system");
    const background = "getComputedStyle(document.documentElement).getPropertyValue('--background').trim()";
    const laneColour = `(() => { const c = document.querySelector('.graph-canvas').getContext('2d');
      const y = Math.floor(document.querySelector('.graph-wrap .row').offsetHeight / 2 * (window.devicePixelRatio || 1));
      return Array.from(c.getImageData(Math.floor(13 * (window.devicePixelRatio || 1)), y, 1, 1).data).join(','); })()`;
    // The canvas paints after the rows appear: sample the lane only once it is painted.
    await w.waitFor(`${laneColour} !== "0,0,0,0"`, 5000);
    const light = { background: await w.run(`return ${background}`), lane: await w.run(`return ${laneColour}`) };

    for (const [button, theme, attribute] of [["dark", "dark", "dark"], ["light", "light", "light"], ["dark", "dark", "dark"], ["system", "system", null]]) {
      await click(w, `.theme-seg [aria-label="${button} theme"]`);
      await w.waitFor(`document.documentElement.getAttribute('data-theme') === ${JSON.stringify(attribute)}`);
      await waitForSession(data, (s) => s["velmor.theme"] === theme);
      assert.equal(await w.run(`return document.querySelector('.theme-seg [aria-pressed=true]').getAttribute('aria-label')`), `${button} theme`);
      if (theme === "dark") {
        assert.notEqual(await w.run(`return ${background}`), light.background);
        // The graph repaints in the dark palette's lane colours.
        await w.waitFor(`${laneColour} !== ${JSON.stringify(light.lane)}`, 5000);
      } else {
        assert.equal(await w.run(`return ${background}`), light.background);
        await w.waitFor(`${laneColour} === ${JSON.stringify(light.lane)}`, 5000);
      }
    }
    assert.equal(readSession(data)["velmor.theme"], "system");
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a stored theme is applied at the next start", async () => {
  const user = privateEnvironment();
  try {
    for (const [stored, attribute, kept] of [["dark", "dark", "dark"], ["light", "light", "light"], ["purple", null, "system"]]) {
      writeSession(user.dirs.data, { "velmor.theme": stored });
      const w = await Window.open({ env: user.env });
      try {
        await w.waitFor(`document.documentElement.hasAttribute('data-theme') === ${attribute !== null}`);
        assert.equal(await w.run("return document.documentElement.getAttribute('data-theme')"), attribute);
        await waitForSession(user.dirs.data, (s) => s["velmor.theme"] === kept);
      } finally {
        await w.close();
      }
    }
  } finally {
    user.remove();
  }
});
