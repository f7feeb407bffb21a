// tulka.js under Node's test runner against a real `tulka serve`.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, mkdirSync, rmSync, existsSync } from "node:fs";
import { createServer, connect } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.TULKA_DIST_DIR || path.join(here, "..", "build", "dist");
const tulkaExe = path.join(dist, "tulka");
const require = createRequire(path.join(here, "node", "package.json"));
const WebSocket = require("ws");
const { Tulka, TulkaError } = await import(path.join(dist, "js", "tulka.js"));

const E_UNEXPECTED = -2147418113;
const PAGE = "http://127.0.0.1:8124";

// A server with a registry and runtime folder of its own, on `port` (0: any).
function startServer(home, port = 0) {
  const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(home, "registry"), XDG_RUNTIME_DIR: path.join(home, "run"),
    TULKA_HEADLESS: "1" };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const fixture = path.join(dist, "..", "tests", "fixtures", "BridgeFixture.so");
  assert.ok(existsSync(fixture), "the fixture server is built");
  execFileSync(tulkaExe, ["register", fixture], { env });  // the container carries the sanitizers' runtime, Python does not
  execFileSync(tulkaExe, ["origins", "allow", PAGE], { env });
  const proc = spawn(tulkaExe, ["serve", "--port", String(port)], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    proc.stdout.once("data", (chunk) => {
      const m = /listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(String(chunk));
      if (!m) return reject(new Error("tulka serve did not start: " + chunk));
      const token = readFileSync(path.join(env.XDG_RUNTIME_DIR, "tulka", "token"), "utf8");
      resolve({ proc, port: Number(m[1]), token, url: `ws://127.0.0.1:${m[1]}/` });
    });
    proc.once("exit", (code) => reject(new Error("tulka serve ended: " + code)));
  });
}

function stopServer(server, signal = "SIGTERM") {
  return new Promise((resolve) => {
    if (server.proc.exitCode !== null) return resolve(server.proc.exitCode);
    server.proc.once("exit", (code) => resolve(code));
    server.proc.kill(signal);
  });
}

const home = mkdtempSync(path.join(tmpdir(), "tulka-js-"));
let server;
let tulka;

before(async () => {
  server = await startServer(home);
  tulka = await Tulka.connect({ url: server.url, token: server.token, WebSocket, reconnect: false });
});

after(async () => {
  tulka.close();
  assert.equal(await stopServer(server), 0);
  rmSync(home, { recursive: true, force: true });
});

test("calls, property reads and objects as proxies", async () => {
  const rs = await tulka.create("TulkaBase.ReportService");
  assert.equal(await rs.Hello(), "中文");
  assert.equal(await rs.hello(), "中文");  // names bind late, without regard to case
  const printers = await rs.GetPrinters();
  assert.match(printers, /虚拟打印机/);
  assert.equal(await rs.Hello, "中文");  // awaited without a call: a property read
  const caller = await tulka.create("TulkaFixture.Caller");
  assert.equal(await caller.Call(() => rs, "Any", 0), rs, "one proxy per remote object");
  assert.equal(await tulka.release(rs), true);
  await assert.rejects(rs.Hello(), (e) => e instanceof TulkaError && e.code === -32602);
});

test("failed calls reject with TulkaError, code and description", async () => {
  const ini = await tulka.create("TulkaBase.IniFileService");
  await assert.rejects(ini.ReadString("S", "k", ""), (e) => {
    assert.ok(e instanceof TulkaError);
    assert.equal(e.code, E_UNEXPECTED);
    assert.equal(e.description, "ini文件没有打开！");
    assert.equal(e.message, "ini文件没有打开！");
    return true;
  });
  await assert.rejects(tulka.create("TulkaBase.Nothing"), (e) => e.code === -2147221005);
  await assert.rejects(ini.NoSuchMember(), (e) => e.code === -2147352570);
});

test("callbacks: page functions and objects called by the controls", async () => {
  const caller = await tulka.create("TulkaFixture.Caller");
  // Bytes both ways: the page's function gets a Uint8Array and gives one back.
  const echoed = await caller.Call((bytes) => {
    assert.ok(bytes instanceof Uint8Array);
    return bytes.map((b) => b + 1);
  }, "Echo", new Uint8Array([1, 2, 255]));
  assert.deepEqual(Array.from(echoed), [2, 3, 0]);
  // An object's member by name, async, with its error passed back.
  const facade = {
    async DoHotKey(id) { return id * 2; },
    Fail() { throw new TulkaError(-2147024809, "页面拒绝"); },
  };
  assert.equal(await caller.Call(facade, "dohotkey", 21), 42);
  await assert.rejects(caller.Call(facade, "Fail", 0), (e) => e.code === -2147024809 && e.description === "页面拒绝");
  // Later, from the main loop, as a hot key arrives.
  const pressed = new Promise((resolve) => caller.Later({ DoHotKey: resolve }, "DoHotKey", 7, 20));
  assert.equal(await pressed, 7);
  // The page calls the server from inside its callback.
  const rs = await tulka.create("TulkaBase.ReportService");
  assert.equal(await caller.Call(async () => rs.Hello(), "Any", 0), "中文");
});

test("connection failures say what is wrong", async () => {
  await assert.rejects(Tulka.connect({ url: "ws://127.0.0.1:1/", WebSocket, reconnect: false }),
    (e) => e instanceof TulkaError && e.reason === "unreachable" && /Tulka/.test(e.description));
  await assert.rejects(Tulka.connect({ url: server.url, WebSocket, origin: "http://evil.example", reconnect: false }),
    (e) => e instanceof TulkaError && e.reason === "unreachable");
  const page = await Tulka.connect({ url: server.url, WebSocket, origin: PAGE, reconnect: false });
  assert.equal(await (await page.create("TulkaBase.ReportService")).Hello(), "中文");
  page.close();
});

test("calls in flight fail when the server goes, and the client reconnects", async () => {
  const own = mkdtempSync(path.join(tmpdir(), "tulka-js-re-"));
  let s = await startServer(own);
  const client = await Tulka.connect({ url: s.url, token: s.token, WebSocket, reconnectDelay: 100 });
  const caller = await client.create("TulkaFixture.Caller");
  const closed = new Promise((resolve) => client.on("close", resolve));
  const reconnected = new Promise((resolve) => client.on("reconnect", resolve));
  const waiting = assert.rejects(caller.Wait(5000), (e) => e instanceof TulkaError && e.reason === "closed");
  await stopServer(s, "SIGKILL");
  await waiting;
  assert.equal((await closed).reason, "closed");
  await assert.rejects(caller.Wait(1), (e) => e.reason === "closed");
  s = await startServer(own, s.port);
  await reconnected;
  assert.ok(client.connected);
  assert.equal(await (await client.create("TulkaBase.ReportService")).Hello(), "中文");
  client.close();
  await stopServer(s);
  rmSync(own, { recursive: true, force: true });
});

async function connections(s) {
  const res = await fetch(`http://127.0.0.1:${s.port}/status`, { headers: { Authorization: `Bearer ${s.token}` } });
  return (await res.json()).connections;
}

test("a reconnect listener that fails leaves the one new connection", async () => {
  const own = mkdtempSync(path.join(tmpdir(), "tulka-js-listener-"));
  let s = await startServer(own);
  const client = await Tulka.connect({ url: s.url, token: s.token, WebSocket, reconnectDelay: 50 });
  let calls = 0;
  const failed = new Promise((resolve) => client.on("reconnect", async (t) => {
    calls++;
    resolve();
    await t.create("TulkaBase.Nothing");  // rejects: no such class
  }));
  const errors = [];
  const consoleError = console.error;
  console.error = (e) => errors.push(e);
  try {
    await stopServer(s, "SIGKILL");
    s = await startServer(own, s.port);
    await failed;
    await new Promise((resolve) => setTimeout(resolve, 20 * 50));  // time for 20 retries, were there any
    assert.equal(calls, 1);
    assert.equal(await connections(s), 1);
    assert.ok(client.connected);
    assert.equal(errors[0].code, -2147221005, "the listener's failure goes to the console");
  } finally {
    console.error = consoleError;
  }
  client.close();
  assert.ok(await waitFor(async () => (await connections(s)) === 0));
  await stopServer(s);
  rmSync(own, { recursive: true, force: true });
});

test("close() during a reconnect keeps the connection from opening", async () => {
  // A relay that holds the second connection until the page has closed.
  const held = [];
  const relay = createServer((page) => {
    const go = () => {
      const up = connect(server.port, "127.0.0.1");
      page.pipe(up).pipe(page);
      page.on("close", () => up.destroy());
      up.on("close", () => page.destroy());
    };
    held.push(page);
    if (held.length === 1) go();
    else page.go = go;
  });
  await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
  const client = await Tulka.connect({ url: `ws://127.0.0.1:${relay.address().port}/`, token: server.token, WebSocket,
    reconnectDelay: 20 });
  const before = await connections(server);
  held[0].destroy();
  assert.ok(await waitFor(() => held.length === 2));
  client.close();
  held[1].go();
  await new Promise((resolve) => setTimeout(resolve, 200));  // time for it to open, were it to
  assert.equal(client.connected, false);
  assert.ok(await waitFor(async () => (await connections(server)) === before - 1));
  relay.close();
  for (const c of held) c.destroy();
});

async function waitFor(predicate, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 20)))
    if (await predicate()) return true;
  return predicate();
}

test("declarations of the classes from the type library", () => {
  const dts = readFileSync(path.join(dist, "js", "tulka-classes.d.ts"), "utf8");
  assert.match(dts, /export interface IReportService \{/);
  assert.match(dts, /  BeginDoc\(PrinterIndex: number\): Promise<void>;/);
  assert.match(dts, /  readonly BaseService: Member<RemoteObject>;/);
  assert.match(dts, /  "TulkaBase\.ReportService": IReportService;/);
});

test("the classic-script build gives the same client as globals", async () => {
  const { runInNewContext } = await import("node:vm");
  const context = { WebSocket, btoa, atob, setTimeout, console };
  context.globalThis = context;
  runInNewContext(readFileSync(path.join(dist, "js", "tulka.classic.js"), "utf8"), context);
  const client = await context.Tulka.connect({ url: server.url, token: server.token, WebSocket, reconnect: false });
  const rs = await client.create("TulkaBase.ReportService");
  assert.equal(await rs.Hello(), "中文");
  await assert.rejects(rs.NoSuchMember(), (e) => e instanceof context.TulkaError);
  client.close();
});
