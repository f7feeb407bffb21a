#!/usr/bin/env node
// Round trips of a small call (ReportService.Hello) through `tulka serve`
// against the floor of a libsoup echo server, with one client of Node's `ws`:
// sequential calls on one connection, pipelined calls on one connection, and
// 100 connections calling at once; and the same calls through `tulka stdio`
// against the floor of `cat`, which sends every line back. Usage (from the
// source tree, after a build and tools/setup):
//
//   node bench/bridge_bench.mjs [BUILD_DIR]
//   node bench/bridge_bench.mjs [BUILD_DIR] --syscalls
//
// --syscalls counts the system calls of each server (all its threads, by the
// kernel's tracepoints under `perf stat`, which unlike strace does not stop
// the server at each call and so keeps its timing) instead: a run of 2N
// sequential calls less a run of N, over N, so that start and set-up drop
// out; the same for pipelined calls.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const syscalls = args.includes("--syscalls");
const build = path.resolve(args.find((a) => !a.startsWith("--")) || path.join(here, "..", "build"));
const WebSocket = createRequire(path.join(here, "..", "tests", "node", "package.json"))("ws");

const SEQUENTIAL = 20000, PIPELINED = 200000, WINDOW = 1000, CONNECTIONS = 100, PER_CONNECTION = 2000;

function start(command, args, env) {
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  proc.exited = new Promise((resolve) => proc.once("exit", resolve));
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

// A child's standard input and output as a connection of lines, with the
// methods `run` uses of a WebSocket.
function lines(proc) {
  const listeners = [];
  let rest = "";
  proc.stdout.setEncoding("utf8");
  proc.stdout.on("data", (d) => {
    const parts = (rest + d).split("\n");
    rest = parts.pop();
    for (const p of parts) for (const l of [...listeners]) l(p);
  });
  return {
    send: (m) => proc.stdin.write(m + "\n"),
    on: (_, l) => listeners.push(l),
    once: (_, l) => {
      const once = (m) => {
        listeners.splice(listeners.indexOf(once), 1);
        l(m);
      };
      listeners.push(once);
    },
    removeAllListeners: () => listeners.splice(0),
    close: () => proc.stdin.end(),
  };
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

// One connection's sequential and pipelined calls.
async function measureLines(label, connection, message) {
  const rows = [];
  await run(connection, 2000, 1, message);  // warm-up
  let t = performance.now();
  let l = await run(connection, SEQUENTIAL, 1, message);
  rows.push(summary(`${label} sequential`, l, (performance.now() - t) / 1000));
  t = performance.now();
  l = await run(connection, PIPELINED, WINDOW, message);
  rows.push(summary(`${label} pipelined (${WINDOW} in flight)`, l, (performance.now() - t) / 1000));
  return rows;
}

// `connect` opens a connection ready for `message`: the calls of one, then
// of many connections at once.
async function measure(label, connect, message) {
  const ws = await connect();
  const rows = await measureLines(label, ws, message);
  ws.close();
  const many = await Promise.all(Array.from({ length: CONNECTIONS }, () => connect()));
  const t = performance.now();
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
const tulkaExe = path.join(build, "dist", "tulka"), echoExe = path.join(build, "bench", "bridge_echo_server");
const create = JSON.stringify({ jsonrpc: "2.0", id: 0, method: "create", params: { progid: "TulkaBase.ReportService" } });
const hello = (i) => `{"jsonrpc":"2.0","id":${i},"method":"invoke","params":{"object":1,"member":"Hello"}}`;
// Every connection to tulka has objects of its own: each makes its
// ReportService first, object 1 of the connection.
async function ready(connection, withService) {
  if (withService)
    await new Promise((resolve) => {
      connection.once("message", resolve);
      connection.send(create);
    });
  return connection;
}
const token = () => readFileSync(path.join(home, "run", "tulka", "token"), "utf8");
function startLines(command, args, childEnv) {
  const proc = spawn(command, args, { env: { ...process.env, ...childEnv }, stdio: ["pipe", "pipe", "inherit"] });
  proc.exited = new Promise((resolve) => proc.once("exit", resolve));
  return proc;
}

// The four servers, each as: start (with a command put before it), a
// connection ready for `hello`, and its end.
const servers = {
  "tulka serve": {
    start: (wrap) => start(wrap[0] || tulkaExe, [...wrap.slice(1), ...(wrap.length ? [tulkaExe] : []), "serve", "--port", "0"], env),
    connect: async (s) => ready(await open(s.url, token()), true),
  },
  "echo (libsoup)": {
    start: (wrap) => start(wrap[0] || echoExe, [...wrap.slice(1), ...(wrap.length ? [echoExe] : [])], {}),
    connect: async (s) => open(s.url),
  },
  "tulka stdio": {
    start: async (wrap) => ({ proc: startLines(wrap[0] || tulkaExe, [...wrap.slice(1), ...(wrap.length ? [tulkaExe] : []), "stdio"], env) }),
    connect: async (s) => ready(lines(s.proc), true),
  },
  "echo (cat)": {
    start: async (wrap) => ({ proc: startLines(wrap[0] || "cat", [...wrap.slice(1), ...(wrap.length ? ["cat"] : [])], {}) }),
    connect: async (s) => lines(s.proc),
  },
};

// Ends a server (the program itself where `wrap` runs it) and waits for it.
async function stop(s, connection, wrapped) {
  connection.close();
  if (!s.url) return s.proc.exited;  // a stdio server ends with its input
  const pid = wrapped ? Number(execFileSync("pgrep", ["-P", String(s.proc.pid)], { encoding: "utf8" }).trim().split("\n")[0]) : s.proc.pid;
  process.kill(pid, "SIGTERM");
  return s.proc.exited;
}

// The system calls of a server answering `count` calls `inFlight` at a time,
// by name, with "total".
const NAMED = ["poll", "ppoll", "epoll_wait", "read", "write", "readv", "writev", "recvfrom", "sendto", "recvmsg", "sendmsg",
  "rt_sigprocmask", "futex", "mmap", "munmap"];
async function countCalls(server, count, inFlight) {
  const out = path.join(home, "perf.txt");
  const events = ["raw_syscalls:sys_enter", ...NAMED.map((n) => `syscalls:sys_enter_${n}`)];
  const s = await server.start(["perf", "stat", "-x", ",", "-o", out, "-e", events.join(","), "--"]);
  const c = await server.connect(s);
  await run(c, count, inFlight, hello);
  await stop(s, c, true);
  const counts = {};
  for (const line of readFileSync(out, "utf8").split("\n")) {
    const [n, , event] = line.split(",");
    if (/^\d+$/.test(n)) counts[event === "raw_syscalls:sys_enter" ? "total" : event.replace("syscalls:sys_enter_", "")] = Number(n);
  }
  return counts;
}

try {
  if (syscalls) {
    const rows = [];
    for (const [name, server] of Object.entries(servers))
      for (const [pattern, n, inFlight] of [["sequential", 5000, 1], ["pipelined", 20000, WINDOW]]) {
        const once = await countCalls(server, n, inFlight), twice = await countCalls(server, 2 * n, inFlight);
        const per = (k) => ((twice[k] || 0) - (once[k] || 0)) / n;
        const named = Object.keys(twice).filter((k) => k !== "total" && per(k) >= 0.05).sort((a, b) => per(b) - per(a));
        rows.push({ server: name, calls: pattern, "system calls a call": per("total").toFixed(2),
          of_which: named.map((k) => `${k} ${per(k).toFixed(2)}`).join(", ") });
      }
    console.table(rows);
  } else {
    const rows = [];
    for (const name of ["tulka serve", "echo (libsoup)"]) {
      const server = servers[name];
      const s = await server.start([]);
      const connect = () => server.connect(s);
      rows.push(...await measure(name, connect, hello));
      process.kill(s.proc.pid, "SIGTERM");
      await s.proc.exited;
    }
    for (const name of ["tulka stdio", "echo (cat)"]) {
      const server = servers[name];
      const s = await server.start([]);
      const c = await server.connect(s);
      rows.push(...await measureLines(name, c, hello));
      await stop(s, c, false);
    }
    console.table(rows);
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
