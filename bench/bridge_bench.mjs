#!/usr/bin/env node
// Round trips of a small call (ReportService.Hello) through `tulka serve`
// against the floor of a libsoup echo server, with one client of Node's `ws`:
// sequential calls on one connection, pipelined calls on one connection, and
// 100 connections calling at once. Usage (from the source tree, after a build
// and tools/setup):
//
//   node bench/bridge_bench.mjs [BUILD_DIR]
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || path.join(here, "..", "build"));
const WebSocket = createRequire(path.join(here, "..", "tests", "node", "package.json"))("ws");

const SEQUENTIAL = 20000, PIPELINED = 200000, WINDOW = 1000, CONNECTIONS = 100, PER_CONNECTION = 2000;

function start(command, args, env) {
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    proc.stdout.once("data", (d) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(String(d));
      m ? resolve({ proc, url: `ws://127.0.0.1:${m[1]}/` }) : reject(new Error(String(d)));
    });
  });
}

function open(url, token) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers: token ? { Authorization: `Bearer ${token}` } : {}, perMessageDeflate: false });
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
  });
}

// One connection's calls: `inFlight` at a time, latency of each.
function run(ws, count, inFlight, message) {
  return new Promise((resolve) => {
    const latencies = new Float64Array(count);
    const sentAt = new Float64Array(count);
    let sent = 0, received = 0;
    const send = () => {
      sentAt[sent] = performance.now();
      ws.send(message(sent));
      sent++;
    };
    ws.on("message", () => {
      latencies[received] = performance.now() - sentAt[received];
      received++;
      if (sent < count) send();
      if (received === count) {
        ws.removeAllListeners("message");
        resolve(latencies);
      }
    });
    while (sent < Math.min(inFlight, count)) send();
  });
}

function summary(name, latencies, seconds) {
  const sorted = Float64Array.from(latencies).sort();
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] * 1000;
  return { name, calls: latencies.length, perSecond: Math.round(latencies.length / seconds),
    usPerCall: (seconds * 1e6 / latencies.length).toFixed(1), p50: at(0.5).toFixed(0), p99: at(0.99).toFixed(0) };
}

// `connect` opens a connection ready for `message`.
async function measure(label, connect, message) {
  const rows = [];
  const ws = await connect();
  await run(ws, 2000, 1, message);  // warm-up
  let t = performance.now();
  let l = await run(ws, SEQUENTIAL, 1, message);
  rows.push(summary(`${label} sequential`, l, (performance.now() - t) / 1000));
  t = performance.now();
  l = await run(ws, PIPELINED, WINDOW, message);
  rows.push(summary(`${label} pipelined (${WINDOW} in flight)`, l, (performance.now() - t) / 1000));
  ws.close();
  const many = await Promise.all(Array.from({ length: CONNECTIONS }, () => connect()));
  t = performance.now();
  const all = await Promise.all(many.map((c) => run(c, PER_CONNECTION, 1, message)));
  const seconds = (performance.now() - t) / 1000;
  const merged = new Float64Array(CONNECTIONS * PER_CONNECTION);
  all.forEach((a, i) => merged.set(a, i * PER_CONNECTION));
  rows.push(summary(`${label} ${CONNECTIONS} connections`, merged, seconds));
  many.forEach((c) => c.close());
  return rows;
}

const home = mkdtempSync(path.join(tmpdir(), "tulka-bench-"));
mkdirSync(path.join(home, "run"), { mode: 0o700 });
const env = { TULKA_REGISTRY_DIR: path.join(home, "registry"), XDG_RUNTIME_DIR: path.join(home, "run"), TULKA_HEADLESS: "1",
  TULKA_PDF_DIR: path.join(home, "pdf") };
const tulka = await start(path.join(build, "dist", "tulka"), ["serve", "--port", "0"], env);
const token = readFileSync(path.join(home, "run", "tulka", "token"), "utf8");
const echo = await start(path.join(build, "bench", "bridge_echo_server"), [], {});
try {
  // Every connection to tulka has objects of its own: each makes its
  // ReportService first, object 1 of the connection.
  const tulkaConnection = async () => {
    const ws = await open(tulka.url, token);
    await new Promise((resolve) => {
      ws.once("message", resolve);
      ws.send(JSON.stringify({ jsonrpc: "2.0", id: 0, method: "create", params: { progid: "TulkaBase.ReportService" } }));
    });
    return ws;
  };
  const hello = (i) => `{"jsonrpc":"2.0","id":${i},"method":"invoke","params":{"object":1,"member":"Hello"}}`;
  const rows = [...await measure("tulka", tulkaConnection, hello), ...await measure("echo", () => open(echo.url), hello)];
  console.table(rows);
} finally {
  tulka.proc.kill("SIGTERM");
  echo.proc.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
