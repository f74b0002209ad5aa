// The commit graph as painted in the window: a repository without any of
// the usual trunk names, a merge on two lanes, and the theme switched from
// the toolbar.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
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

    // Each straight line is painted between its row and the next, in its lane's colour.
    const straight = graph.value.rows.flatMap((r, i) =>
      r.connections.filter((c) => c.from === c.to).map((c) => ({ lane: c.lane, at: [13 + 13 * c.from, (i + 1) * rowHeight] })));
    assert.ok(straight.length > 0);
    const between = await w.run(`${canvasColours}`, straight.map((l) => l.at), ["--lane-0", "--lane-1"]);
    // A line 1.6 px wide covers its pixel only partly: the colour, give or take the blending, at most of the strength.
    straight.forEach((l, k) => {
      const [got, want] = [between.at[k], between.lanes[l.lane]];
      assert.ok(got[3] >= 128 && got.slice(0, 3).every((c, i) => Math.abs(c - want[i]) <= 3), `the line at ${l.at} on lane ${l.lane}: ${got} for ${want}`);
    });
  } finally {
    await w.close();
    scratch.remove();
  }
});

// A long history whose texts need escapes and many bytes per character, on
// two lanes: 600 commits on main beside a newer side branch forked from the first.
function longRepo(parent) {
  const odd = ["Quote \"this\" and back\\slash", "Ünïcödé — ✓", "emoji 😀 and 中文", "tab\there", "slash / and <b>x</b>"];
  const repo = shapedRepo(parent, "long", "main", (git) => {
    let time = 1700000000;
    let stream = "";
    const commit = (ref, mark, message, from) => {
      time += 60;
      return `commit refs/heads/${ref}\nmark :${mark}\ncommitter Fixture Person <fixture@example.com> ${time} +0000\n` +
        `data ${Buffer.byteLength(message)}\n${message}\n${from ? `from :${from}\n` : ""}\n`;
    };
    stream += commit("main", 1, "base");
    for (let i = 1; i <= 600; ++i) stream += commit("main", 1 + i, `${odd[i % odd.length]} ${i}`, i);
    stream += commit("side", 700, "side work", 1);
    execFileSync("git", ["fast-import", "--quiet"], { cwd: join(parent, "long"), input: stream });
    git("reset", "-q", "--hard", "main");
  });
  return repo;
}

test("a long history with unusual texts shows what the command answers, from the top to the end", async () => {
  const scratch = privateEnvironment();
  const repo = longRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    const graph = await w.invoke("commit_graph", { path: repo.opened, limit: null });
    assert.equal(graph.ok, true);
    const rows = graph.value.rows;
    assert.equal(rows.length, 602);
    assert.equal(graph.value.laneCount, 2);
    await waitForSelected(w, rows[0].summary);
    await w.waitFor(`document.querySelector('.statusbar').textContent.includes('602 commits')`);
    const shownRows = `return Array.from(document.querySelectorAll('.graph-wrap .row')).map((r) => ({
      summary: r.querySelector('.summary').textContent, short: r.querySelector('.hash').textContent, title: r.title,
      top: parseFloat(r.style.top) }))`;
    const check = (shown) => {
      const h = shown.length > 1 ? shown[1].top - shown[0].top : 1;
      for (const r of shown) {
        const want = rows[Math.round(r.top / h)];
        assert.equal(r.summary, want.summary);
        assert.equal(r.short, want.short);
        assert.ok(r.title.startsWith(`${want.summary}\n\n${want.short}  ${want.author}`), r.title);
      }
    };
    const top = await w.run(shownRows);
    assert.ok(top.length > 10);
    check(top);
    // The end of the list.
    await w.run("const el = document.querySelector('.graph-wrap'); el.scrollTop = el.scrollHeight; return null;");
    await w.waitFor(`Array.from(document.querySelectorAll('.graph-wrap .row .summary')).some((s) => s.textContent === ${JSON.stringify(rows[601].summary)})`);
    check(await w.run(shownRows));
    // Both lines run down their lanes through the middle of the view, far from the top.
    await w.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    // The canvas scrolls with the rows: the middle of the view is where it lies on the canvas.
    const alpha = await w.run(`
      const wrap = document.querySelector('.graph-wrap');
      const ratio = window.devicePixelRatio || 1;
      const canvas = document.querySelector('.graph-canvas');
      const y = Math.floor((wrap.getBoundingClientRect().top + wrap.clientHeight / 2 - canvas.getBoundingClientRect().top) * ratio);
      const c = canvas.getContext('2d');
      return [13, 26].map((x) => c.getImageData(Math.floor(x * ratio), y, 1, 1).data[3]);`);
    assert.deepEqual(alpha.map((a) => a > 0), [true, true], `lines on lanes 0 and 1: ${alpha}`);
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
