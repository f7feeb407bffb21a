// Headless Chromium (Debian's, driven by Playwright) on a page from a loopback
// origin: the allowed page prints, gets a TulkaError and a callback; the same
// page from an origin not on the list is refused and creates nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { appendFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.TULKA_DIST_DIR || path.join(here, "..", "build", "dist");
const require = createRequire(path.join(here, "node", "package.json"));
const { chromium } = require("playwright-core");
const CHROMIUM = "/usr/bin/chromium";
const HELLO_TEXT = "中文";  // what ReportService.Hello answers

const home = mkdtempSync(path.join(tmpdir(), "tulka-chromium-"));
const pdfDir = path.join(home, "pdf");
let web, tulka, browser, port, webPort;
let legacyObjects = 0;  // what the legacy page's session holds: not the refused page's

function serveFiles() {
  const files = { "/": path.join(here, "fixtures", "bridge", "e2e.html"), "/tulka.js": path.join(dist, "js", "tulka.js"),
    "/legacy.html": path.join(here, "fixtures", "bridge", "legacy.html"),
    "/legacy-objects.html": path.join(here, "fixtures", "bridge", "legacy-objects.html"),
    "/own/tulka-legacy.js": path.join(dist, "js", "tulka-legacy.js") };  // a site's own copy
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://any");
    const file = files[url.pathname];
    if (!file) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": file.endsWith(".js") ? "text/javascript" : "text/html; charset=utf-8" });
    // The legacy page loads its one script from the service itself, or where the query says.
    res.end(readFileSync(file, "utf8").replace("{{TULKA}}", `http://127.0.0.1:${port}`)
      .replace("{{SHIM}}", url.searchParams.get("shim")).replace("{{RPC}}", url.searchParams.get("rpc") || ""));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

before(async () => {
  assert.ok(existsSync(CHROMIUM), "Debian's chromium is installed");
  web = await serveFiles();
  webPort = web.address().port;
  const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(home, "registry"), XDG_RUNTIME_DIR: path.join(home, "run"),
    TULKA_HEADLESS: "1", TULKA_PDF_DIR: pdfDir, CUPS_SERVER: path.join(home, "none.sock") };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // Through the container: it carries the sanitizers' runtime, Python does not.
  execFileSync(path.join(dist, "tulka"), ["register", path.join(dist, "..", "tests", "fixtures", "BridgeFixture.so")], { env });
  execFileSync(path.join(dist, "tulka"), ["origins", "allow", `http://127.0.0.1:${webPort}`], { env });
  tulka = spawn(path.join(dist, "tulka"), ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  tulka.stderrText = "";
  tulka.stderr.on("data", (d) => { tulka.stderrText += d; });
  port = await new Promise((resolve, reject) => {
    tulka.stdout.once("data", (d) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(String(d));
      m ? resolve(Number(m[1])) : reject(new Error(String(d)));
    });
  });
  // The sandbox needs user namespaces that root does not get here.
  const args = process.geteuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  web.close();
  tulka.kill("SIGTERM");
  await new Promise((resolve) => tulka.once("exit", resolve));
  rmSync(home, { recursive: true, force: true });
});

async function runPage(host, on = browser) {
  const page = await on.newPage();
  await page.goto(`http://${host}:${webPort}/`);
  await page.waitForFunction(() => document.title === "ready");
  const out = await page.evaluate((url) => window.run(url), `ws://127.0.0.1:${port}/`);
  await page.close();
  return out;
}

async function serverStatus() {
  const token = readFileSync(path.join(home, "run", "tulka", "token"), "utf8");
  const res = await fetch(`http://127.0.0.1:${port}/status`, { headers: { Authorization: `Bearer ${token}` } });
  return res.json();
}

test("an allowed page lists printers, prints, gets a TulkaError and a callback", async () => {
  const out = await runPage("127.0.0.1");
  assert.equal(out.connectError, undefined, JSON.stringify(out));
  assert.match(out.printers, /默认打印机/);
  assert.match(out.printers, /虚拟打印机/);
  assert.deepEqual(out.error, { isTulkaError: true, code: -2147418113, description: "ini文件没有打开！" });
  assert.equal(out.hotKey, 5);
  assert.match(printedText(), /浏览器打印 Tulka/);
});

// The text of the one PDF printed since the last look.
const seen = new Set();
function printedText() {
  const pdfs = readdirSync(pdfDir).filter((f) => f.endsWith(".pdf") && !seen.has(f));
  assert.equal(pdfs.length, 1, pdfs.join());
  seen.add(pdfs[0]);
  return execFileSync("pdftotext", [path.join(pdfDir, pdfs[0]), "-"], { encoding: "utf8" });
}

test("a legacy page with <object classid> prints synchronously through tulka-legacy.js", async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${webPort}/legacy.html`);
  const result = await page.waitForFunction(() => window.legacyResult).then((h) => h.jsonValue());
  await page.close();
  assert.equal(result.failure, undefined, JSON.stringify(result));
  assert.match(result.printers, /虚拟打印机/);
  assert.deepEqual(result.error, { number: -2147418113, description: "ini文件没有打开！" });
  assert.equal(result.hello, "中文");
  assert.match(printedText(), /旧页面同步打印/);
  // The page's session holds its objects until it lies idle.
  const status = await serverStatus();
  assert.equal(status.sessions, 1);
  assert.equal(status.objects, 2);
  legacyObjects = status.objects;
});

test("a page from an origin not on the list is refused and creates nothing", async () => {
  const out = await runPage("localhost");
  assert.equal(out.connectError.isTulkaError, true);
  assert.equal(out.connectError.reason, "unreachable");
  assert.match(tulka.stderrText, new RegExp(`refused origin http://localhost:${webPort}`));
  const status = await serverStatus();
  assert.equal(status.connections, 0);
  assert.equal(status.pending, 0);
});

test("a legacy page that the service does not serve hears why from its objects", async () => {
  const closed = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const free = probe.address().port;
      probe.close(() => resolve(free));
    });
  });
  const sessions = (await serverStatus()).sessions;
  const cases = [
    // why, the page's host, its script, the endpoint it names, whether the page counts as public, what it hears
    ["its site is not on the list", "localhost", `http://127.0.0.1:${port}/tulka-legacy.js`, "", false,
      "not-allowed", new RegExp(`tulka origins allow http://localhost:${webPort}`)],
    ["no service runs", "127.0.0.1", "/own/tulka-legacy.js", `http://127.0.0.1:${closed}/rpc`, false,
      "unreachable", /请确认 Tulka 已启动/],
    ["the browser keeps a public page from loopback", "127.0.0.1", "/own/tulka-legacy.js", `http://127.0.0.1:${port}/rpc`, true,
      "loopback-network-denied", /本地网络访问/],
  ];
  for (const [why, host, shim, rpc, isPublic, reason, text] of cases) {
    const args = isPublic ? [`--ip-address-space-overrides=127.0.0.1:${webPort}=public`] : [];
    if (process.geteuid() === 0) args.push("--no-sandbox");
    const on = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
    try {
      const page = await on.newPage();
      await page.goto(`http://${host}:${webPort}/legacy-objects.html?` + new URLSearchParams({ shim, rpc }));
      const heard = await page.evaluate(async () => {
        // As a button's handler would: once the browser has said what it allows.
        await navigator.permissions.query({ name: "loopback-network" });
        return window.useObjects();
      });
      for (const use of ["object", "created"]) {
        assert.equal(heard[use].name, "TulkaError", `${why}, ${use}: ${JSON.stringify(heard[use])}`);
        assert.equal(heard[use].number, -2147023174, why);
        assert.equal(heard[use].reason, reason, why);
        assert.match(heard[use].description, text, why);
      }
    } finally {
      await on.close();
    }
  }
  assert.equal((await serverStatus()).sessions, sessions);
});

test("a public page that the browser keeps from loopback is told what the user must do", async () => {
  // The page's own address counts as public: Chromium then asks for
  // "loopback-network", and headless denies it without asking.
  const args = [`--ip-address-space-overrides=127.0.0.1:${webPort}=public`];
  if (process.geteuid() === 0) args.push("--no-sandbox");
  const publicBrowser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  try {
    const out = await runPage("127.0.0.1", publicBrowser);
    assert.equal(out.connectError.isTulkaError, true, JSON.stringify(out));
    assert.equal(out.connectError.reason, "loopback-network-denied");
    assert.match(out.connectError.description, /浏览器/);
  } finally {
    await publicBrowser.close();
  }
  const status = await serverStatus();
  assert.equal(status.connections, 0);
  assert.equal(status.objects, legacyObjects);
});

test("examples/pos.html from tulka serve --demo lists printers and prints", async () => {
  const demoHome = mkdtempSync(path.join(tmpdir(), "tulka-demo-"));
  const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(demoHome, "registry"), XDG_RUNTIME_DIR: path.join(demoHome, "run"),
    TULKA_HEADLESS: "1", TULKA_PDF_DIR: pdfDir, CUPS_SERVER: path.join(home, "none.sock"), TULKA_POS_SETTINGS_DIR: demoHome };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const demo = spawn(path.join(dist, "tulka"), ["serve", "--port", "0", "--demo"], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const demoPort = await new Promise((resolve, reject) => {
      demo.stdout.once("data", (d) => {
        const m = /127\.0\.0\.1:(\d+)/.exec(String(d));
        m ? resolve(Number(m[1])) : reject(new Error(String(d)));
      });
    });
    const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    await page.goto(`http://127.0.0.1:${demoPort}/`);
    await page.waitForSelector("body[data-ready]");
    assert.equal(await page.textContent("#state"), "已连接");
    const rows = await page.$$eval("#printers tr", (trs) => trs.map((tr) => tr.textContent));
    assert.ok(rows.length >= 3, rows.join("|"));
    assert.match(rows[1], /虚拟打印机/);
    assert.ok(rows.some((r) => r.includes("Tulka PDF") && !r.includes('"')), "list items unquoted: " + rows.join("|"));
    const shot = await page.screenshot({ fullPage: true });
    if (process.env.TULKA_SCREENSHOT) writeFileSync(process.env.TULKA_SCREENSHOT, shot);
    assert.equal(shot.readUInt32BE(16), 1000, "a screenshot of the page's width");
    assert.ok(shot.length > 20000, `a page with content, not blank (${shot.length} bytes)`);
    await page.click("#print-report");
    await page.waitForFunction(() => document.getElementById("print-result").textContent !== "");
    assert.match(await page.textContent("#print-result"), /已打印到/);
    assert.match(printedText(), /合计 26\.80/);
    // The main job: the example document through the report host and its engine.
    await page.evaluate(() => { document.getElementById("print-result").textContent = ""; });
    await page.click("#print-document");
    await page.waitForFunction(() => document.getElementById("print-result").textContent !== "", null, { timeout: 60000 });
    assert.equal(await page.textContent("#print-result"), "门店日报已打印");
    assert.match(printedText(), /门店销售日报/);
    // The receipt with no receipt printer: the virtual one draws it as a PDF.
    await page.evaluate(() => { document.getElementById("print-result").textContent = ""; });
    await page.click("#print-receipt");
    await page.waitForFunction(() => document.getElementById("print-result").textContent !== "");
    assert.match(await page.textContent("#print-result"), /^小票已打印：联机（虚拟小票打印机/);
    const receipt = printedText();
    assert.match(receipt, /示例门店/);
    assert.match(receipt, /合计\s+26\.80/);
    assert.equal(await page.textContent("#state"), "已连接");
    // Hot key and capture answer on the page, also without a display.
    for (const button of ["#hotkey", "#capture"]) {
      await page.evaluate(() => { document.getElementById("base-result").textContent = ""; });
      await page.click(button);
      await page.waitForFunction(() => document.getElementById("base-result").textContent !== "");
    }
    await page.close();
  } finally {
    demo.kill("SIGTERM");
    await new Promise((resolve) => demo.once("exit", resolve));
    rmSync(demoHome, { recursive: true, force: true });
  }
});

test("a legacy page open all day keeps its session, which ends soon after the page", async () => {
  // The clock shortened 900 times: sessions end 1 s (15 minutes) after their last sign of life.
  const dayHome = mkdtempSync(path.join(tmpdir(), "tulka-day-"));
  const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(dayHome, "registry"), XDG_RUNTIME_DIR: path.join(dayHome, "run"),
    TULKA_HEADLESS: "1" };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  execFileSync(path.join(dist, "tulka"), ["origins", "allow", `http://127.0.0.1:${webPort}`], { env });
  appendFileSync(path.join(env.TULKA_REGISTRY_DIR, "HKEY_CURRENT_USER.reg"),
    '\n[Software\\\\Wendo\\\\Tulka\\\\Bridge]\n"SessionTimeout"=dword:00000001\n');
  const day = spawn(path.join(dist, "tulka"), ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const dayPort = Number((await firstLine(day, /127\.0\.0\.1:(\d+)/))[1]);
    const token = readFileSync(path.join(env.XDG_RUNTIME_DIR, "tulka", "token"), "utf8");
    const sessions = async () => (await (await fetch(`http://127.0.0.1:${dayPort}/status`,
      { headers: { Authorization: `Bearer ${token}` } })).json()).sessions;
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${webPort}/legacy-objects.html?` +
      new URLSearchParams({ shim: `http://127.0.0.1:${dayPort}/tulka-legacy.js` }));
    // 8 hours of a till: a sale every 20 minutes (1.33 s), nothing between.
    for (let hour = 0; hour < 8; hour++)
      for (let sale = 0; sale < 3; sale++) {
        await new Promise((r) => setTimeout(r, 1333));
        const heard = await page.evaluate(() => window.useObjects().object);
        assert.equal(heard, "no error", `hour ${hour}, sale ${sale}: ${JSON.stringify(heard)}`);
      }
    assert.equal(await sessions(), 1);
    await page.close();
    // Gone with the page: 15 minutes (1 s) after, not at the next request of anyone.
    const closed = Date.now();
    while (await sessions() !== 0) {
      assert.ok(Date.now() - closed < 5000, "the session outlived its page by 5 s");
      await new Promise((r) => setTimeout(r, 100));
    }
  } finally {
    day.kill("SIGTERM");
    await new Promise((resolve) => day.once("exit", resolve));
    rmSync(dayHome, { recursive: true, force: true });
  }
});

// Commands in a network namespace of the test's own, whose loopback has the
// service's own port free: the README's line names port 17878.
function inNamespace(holder, command, args, options = {}) {
  return spawn("nsenter", [`--net=/proc/${holder.pid}/ns/net`, command, ...args], options);
}

function firstLine(proc, pattern) {
  return new Promise((resolve, reject) => {
    let text = "";
    proc.stdout.on("data", (d) => {
      text += d;
      const m = pattern.exec(text);
      if (m) resolve(m);
    });
    proc.once("exit", (code) => reject(new Error(`ended (${code}) before ${pattern}: ${text}`)));
  });
}

test("the README's import line works from a page of another origin", async () => {
  const nsHome = mkdtempSync(path.join(tmpdir(), "tulka-readme-"));
  const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(nsHome, "registry"), XDG_RUNTIME_DIR: path.join(nsHome, "run"),
    TULKA_HEADLESS: "1" };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  execFileSync(path.join(dist, "tulka"), ["origins", "allow", "http://127.0.0.1:8000"], { env });
  const site = path.join(nsHome, "site");
  mkdirSync(site);
  // The README's lines as a shop's page has them; a module that fails to load fires "error".
  writeFileSync(path.join(site, "readme.html"), `<!doctype html><meta charset="utf-8">
<script type="module" onerror="window.result = { error: 'the module did not load' }">
import { Tulka } from "http://127.0.0.1:17878/tulka.js";
try {
  const tulka = await Tulka.connect();
  const rs = await tulka.create("TulkaBase.ReportService");
  window.result = { hello: await rs.Hello() };
  tulka.close();
} catch (e) {
  window.result = { error: e.reason || String(e) };
}
</script>`);
  const holder = spawn("unshare", ["--net", "sh", "-c", "ip link set lo up && echo up && exec sleep 600"],
    { stdio: ["ignore", "pipe", "inherit"] });
  const procs = [holder];
  let nsBrowser;
  try {
    await firstLine(holder, /up/);
    const service = inNamespace(holder, path.join(dist, "tulka"), ["serve"], { env, stdio: ["ignore", "pipe", "inherit"] });
    procs.push(service);
    await firstLine(service, /listening on ws:\/\/127\.0\.0\.1:17878\//);
    const web = inNamespace(holder, "python3", ["-u", "-m", "http.server", "8000", "--bind", "127.0.0.1", "--directory", site],
      { stdio: ["ignore", "pipe", "ignore"] });
    procs.push(web);
    await firstLine(web, /Serving HTTP/);
    const launcher = path.join(nsHome, "chromium");
    writeFileSync(launcher, `#!/bin/sh\nexec nsenter --net=/proc/${holder.pid}/ns/net ${CHROMIUM} "$@"\n`, { mode: 0o755 });
    const args = process.geteuid() === 0 ? ["--no-sandbox"] : [];
    nsBrowser = await chromium.launch({ executablePath: launcher, headless: true, args });
    // The allowed site is served; an unlisted one loads the script too, and is refused at the connection.
    for (const [host, want] of [["127.0.0.1", { hello: HELLO_TEXT }], ["localhost", { error: "unreachable" }]]) {
      const page = await nsBrowser.newPage();
      await page.goto(`http://${host}:8000/readme.html`);
      const result = await page.waitForFunction(() => window.result, null, { timeout: 20000 }).then((h) => h.jsonValue());
      assert.deepEqual(result, want, host);
      await page.close();
    }
  } finally {
    if (nsBrowser) await nsBrowser.close();
    for (const p of procs.reverse()) {
      if (p.exitCode !== null) continue;
      const gone = new Promise((resolve) => p.once("exit", resolve));
      p.kill("SIGTERM");
      await gone;
    }
    rmSync(nsHome, { recursive: true, force: true });
  }
});

test("a hot key pressed on the X server reaches the page's DoHotKey", async () => {
  // An X server of the test's own for the key grab; the desktop stays headless.
  let display = 0;
  for (let n = 90 + (process.pid % 50); !display; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`)) display = n;
  const xvfb = spawn("Xvfb", [`:${display}`, "-nolisten", "tcp", "-screen", "0", "800x600x24"], { stdio: "ignore" });
  const keyHome = mkdtempSync(path.join(tmpdir(), "tulka-hotkey-"));
  let keyServer;
  try {
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(existsSync(`/tmp/.X11-unix/X${display}`), "Xvfb started");
    const env = { ...process.env, TULKA_REGISTRY_DIR: path.join(keyHome, "registry"), XDG_RUNTIME_DIR: path.join(keyHome, "run"),
      TULKA_HEADLESS: "1", DISPLAY: `:${display}` };
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    execFileSync(path.join(dist, "tulka"), ["origins", "allow", `http://127.0.0.1:${webPort}`], { env });
    keyServer = spawn(path.join(dist, "tulka"), ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
    const keyPort = await new Promise((resolve, reject) => {
      keyServer.stdout.once("data", (d) => {
        const m = /127\.0\.0\.1:(\d+)/.exec(String(d));
        m ? resolve(Number(m[1])) : reject(new Error(String(d)));
      });
    });
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${webPort}/`);
    await page.waitForFunction(() => document.title === "ready");
    assert.equal(await page.evaluate((url) => window.registerHotKey(url), `ws://127.0.0.1:${keyPort}/`), true);
    execFileSync("xdotool", ["key", "ctrl+alt+p"], { env });
    await page.waitForFunction(() => window.pressed !== undefined, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.pressed), 1);
    await page.close();
  } finally {
    if (keyServer) {
      keyServer.kill("SIGTERM");
      await new Promise((resolve) => keyServer.once("exit", resolve));
    }
    xvfb.kill("SIGTERM");
    rmSync(keyHome, { recursive: true, force: true });
  }
});
