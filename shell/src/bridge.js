// The page's side of the bridge, run at document start in the top frame of
// our own pages only (embedded into the shell at build time). The key is the
// per-launch secret; it stays inside this closure. The shell fills in the
// marks between @ signs before it hands the script to the web view: the key,
// and the names the web process's helper gives the page (see pipe.hpp).
(function () {
  "use strict";
  if (window.__VELMOR__) return;
  var key = "@KEY@";
  var base = "velmor://localhost/__velmor/ipc/";
  // A reply's blocks come through the window's helper in the web process
  // (sealed memory files it holds until the page reads them) when it is
  // there; otherwise, and for errors, they come as the body of the request.
  var pipes = new Map();
  var nextPipe = 1;
  function piped() { return window["@MARK@"] === 1; }
  // Buffers of blocks the page is done with: the next blocks are read into
  // them (memory already touched costs much less to fill than fresh memory).
  // Others are freed now instead of at the next garbage collection.
  var pool = [];
  function release(buffer) {
    if (!(buffer instanceof ArrayBuffer) || !buffer.byteLength) return;
    if (buffer.byteLength >= 1048576 && pool.indexOf(buffer) < 0) {
      pool.push(buffer);
      if (pool.length <= 8) return;
      buffer = pool.shift();
    }
    try { if (buffer.transfer) buffer.transfer(0); } catch (e) {}
  }
  function take(size) {
    for (var i = 0; i < pool.length; i++) if (pool[i].byteLength === size) return pool.splice(i, 1)[0];
    return new ArrayBuffer(size);
  }
  // A block the helper holds, read into a buffer of the page; null when it
  // could not be read.
  function read(block) {
    var buffer = take(block.size);
    if (window["@READ@"](block.ticket, buffer)) return buffer;
    release(buffer);
    return null;
  }
  function forget(block) { window["@READ@"](block.ticket, null); }
  function receive(id, ticket, size) {
    var p = pipes.get(id);
    if (ticket === null) {
      if (!p) return;
      p.ended = size ? 1 : -1;
    } else if (!p) {
      forget({ ticket: ticket });
      return;
    } else {
      p.blocks.push({ ticket: ticket, size: size });
      p.size += size;
    }
    if (p.wake) { var wake = p.wake; p.wake = null; wake(); }
  }
  Object.defineProperty(window, "@RECEIVER@", { value: receive });
  function drop(id) {
    var p = pipes.get(id);
    if (!p) return;
    pipes.delete(id);
    p.blocks.forEach(forget);
    p.blocks = [];
  }
  function post(cmd, args, pipe) {
    var headers = { "Content-Type": "application/json", "X-Velmor-Key": key };
    if (pipe) headers["@PIPE_HEADER@"] = String(pipe);
    return fetch(base + encodeURIComponent(String(cmd)), {
      method: "POST",
      headers: headers,
      body: JSON.stringify(args === undefined ? {} : args),
      cache: "no-store"
    });
  }
  // A request whose reply's blocks may come through the helper: {id, p,
  // answer}, where the answer is {r, piped, length} once the request is
  // answered (piped: its blocks came through the helper; else the body holds
  // the reply or the error). Blocks can come before the answer: the program
  // sends each as it is written and answers at the end.
  function open(cmd, args) {
    var id = nextPipe++;
    var p = { blocks: [], size: 0, ended: 0, wake: null };
    pipes.set(id, p);
    var x = { id: id, p: p, result: null };
    x.answer = post(cmd, args, id).then(function (r) {
      var length = r.headers.get("@PIPED_HEADER@");
      var piped = r.status === 200 && length !== null;
      if (!piped) drop(id);
      x.result = { r: r, piped: piped, length: piped ? Number(length) : -1 };
      if (p.wake) { var wake = p.wake; p.wake = null; wake(); }
      return x.result;
    }, function (e) { drop(id); throw e; });
    return x;
  }
  // The next block of a piped reply, null after the last; rejects with the
  // command's error when it failed after its first blocks, and when the
  // reply did not arrive whole.
  function next(x) {
    var p = x.p;
    return new Promise(function (resolve, reject) {
      x.answer.then(null, function (e) { p.wake = null; reject(e); });
      function failed() {
        pipes.delete(x.id);
        var a = x.result;
        if (a && !a.piped && a.r.status !== 200) settle(a.r).then(function () { reject("the reply did not arrive whole"); }, reject);
        else reject("the reply did not arrive whole");
      }
      (function step() {
        if (p.blocks.length) {
          var buffer = read(p.blocks.shift());
          if (buffer) resolve(buffer);
          else { drop(x.id); reject("the reply did not arrive whole"); }
          return;
        }
        if (x.result && !x.result.piped) { failed(); return; }
        if (p.ended && x.result) {
          pipes.delete(x.id);
          if (p.ended > 0 && p.size === x.result.length) resolve(null);
          else failed();
          return;
        }
        // Whichever comes first, more blocks, the end or the answer.
        p.wake = step;
      })();
    });
  }
  function parsed(text) {
    try { return text === "" ? null : JSON.parse(text); } catch (e) { return text; }
  }
  function settle(r) {
    return r.text().then(function (text) {
      var value = parsed(text);
      if (r.status === 200) return value;
      throw value;
    });
  }
  function invoke(cmd, args) {
    if (!piped()) return post(cmd, args, 0).then(settle);
    var x = open(cmd, args);
    return x.answer.then(function (a) {
      if (!a.piped) return settle(a.r);
      var decoder = new TextDecoder(), text = "";
      return (function more() {
        return next(x).then(function (b) {
          if (b === null) return parsed(text + decoder.decode());
          text += decoder.decode(new Uint8Array(b), { stream: true });
          release(b);
          return more();
        });
      })();
    });
  }
  function body(r) {
    if (r.status === 200 && r.body) return r.body;
    return settle(r).then(function () { throw "the reply has no body"; });
  }
  // The same request, answered with the reply's body as a byte stream: for
  // replies large enough that reading them as one string costs more than
  // the command itself. Rejects like invoke when the command fails; with
  // the helper the stream starts at the reply's first block, while the
  // program still writes the rest, and a command that fails after its first
  // blocks makes the stream fail with the command's error.
  function invokeStream(cmd, args) {
    if (!piped()) return post(cmd, args, 0).then(body);
    var x = open(cmd, args);
    function stream() {
      return new ReadableStream({
        pull: function (c) {
          return next(x).then(function (b) { if (b === null) c.close(); else c.enqueue(new Uint8Array(b)); });
        },
        cancel: function () { drop(x.id); }
      }, { highWaterMark: 0 });
    }
    return new Promise(function (resolve, reject) {
      var started = false;
      (function first() {
        if (started) return;
        if (x.p.blocks.length || (x.result && x.result.piped)) { started = true; resolve(stream()); return; }
        if (x.result) { started = true; resolve(body(x.result.r)); return; }
        x.p.wake = first;
      })();
      x.answer.then(null, function (e) { if (!started) { started = true; reject(e); } });
    });
  }
  var handlers = new Map();
  var eventOf = new Map();
  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      var m = handlers.get(event);
      if (!m) { m = new Map(); handlers.set(event, m); }
      m.set(id, handler);
      eventOf.set(id, event);
      return id;
    });
  }
  function unlisten(id) {
    var event = eventOf.get(id);
    if (event === undefined) return Promise.resolve();
    eventOf.delete(id);
    var m = handlers.get(event);
    if (m) { m.delete(id); if (m.size === 0) handlers.delete(event); }
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function deliver(event, payload) {
    var m = handlers.get(event);
    if (!m) return;
    Array.from(m.values()).forEach(function (handler) {
      try { handler(payload); }
      catch (err) { setTimeout(function () { throw err; }); }
    });
  }
  Object.defineProperty(window, "__velmorDeliver", { value: deliver });
  Object.defineProperty(window, "__VELMOR__", {
    value: Object.freeze({ invoke: invoke, invokeStream: invokeStream, release: release, listen: listen, unlisten: unlisten })
  });
})();
