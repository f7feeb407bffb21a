// tulka.js: pages reach the controls of `tulka serve` as they reached the
// ActiveX objects, with promises in place of synchronous calls:
//
//   const tulka = await Tulka.connect();
//   const base = await tulka.create("TulkaBase.BaseService");
//   const rs = await base.ReportService;       // a property read
//   await rs.BeginDoc(0);                      // a method call
//
// Remote objects are Proxies bound late: any member name is sent as it is
// written. Byte arrays come as Uint8Array (and go as Uint8Array or
// ArrayBuffer); failed calls reject with a TulkaError carrying the result code
// and the description. Functions and objects passed as arguments become the
// page's callbacks: the controls call them by member name ("DoHotKey").

const DEFAULT_URL = "ws://127.0.0.1:17878/";
const E_FAIL = -2147467259;
const RPC_E_DISCONNECTED = -2147417848;
const RPC_S_SERVER_UNAVAILABLE = -2147023174;

export class TulkaError extends Error {
  constructor(code, description, reason) {
    super(description);
    this.name = "TulkaError";
    this.code = code;
    this.description = description;
    // For connection failures: "unreachable" (no service, or this site is
    // not allowed), "loopback-network-denied" or "closed".
    if (reason) this.reason = reason;
  }
}

const OBJECT_ID = Symbol("tulka.object");

function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// What a browser says of the page's access to loopback (Chromium asks the
// user for "loopback-network" when a public page opens a local socket; a
// blocked socket closes before its handshake). "prompt" is also the state of
// pages that need no permission, so only "denied" tells a blocked page.
async function loopbackPermission() {
  try {
    if (typeof navigator === "undefined" || !navigator.permissions) return undefined;
    return (await navigator.permissions.query({ name: "loopback-network" })).state;
  } catch {
    return undefined;  // a browser that does not know the permission
  }
}

async function connectionError(url) {
  const state = await loopbackPermission();
  if (state === "denied")
    return new TulkaError(RPC_S_SERVER_UNAVAILABLE,
      "浏览器不允许本页访问本机的 Tulka 服务：请在地址栏左侧的网站设置中把“本地网络访问”改为允许，然后刷新本页。",
      "loopback-network-denied");
  return new TulkaError(RPC_S_SERVER_UNAVAILABLE,
    `无法连接本机的 Tulka 服务（${url}）：请确认 Tulka 已启动，且本网站已被允许使用。`, "unreachable");
}

export class Tulka {
  // Options: url, token (local programs without an Origin), origin and
  // WebSocket (a constructor, for Node), reconnect (true: after a lost
  // connection try again, every `reconnectDelay` ms; objects of the old
  // connection are gone, "reconnect" listeners make them anew).
  static async connect(options = {}) {
    const tulka = new Tulka(options);
    await tulka.#open();
    return tulka;
  }

  #options;
  #socket = null;
  #nextId = 1;
  #pending = new Map();        // request id -> {resolve, reject}
  #proxies = new Map();        // object id -> Proxy, for this connection
  #callbacks = new Map();      // callback id -> {target, uses}
  #callbackIds = new Map();    // target -> callback id
  #nextCallback = 1;
  #listeners = { close: [], reconnect: [] };
  #closing = false;
  #generation = 0;

  constructor(options) {
    this.#options = { url: DEFAULT_URL, reconnect: true, reconnectDelay: 2000, ...options };
  }

  get connected() { return this.#socket !== null && this.#socket.readyState === 1; }

  on(event, listener) { this.#listeners[event].push(listener); return this; }

  #open() {
    const { url, token, origin } = this.#options;
    const WS = this.#options.WebSocket || globalThis.WebSocket;
    return new Promise((resolve, reject) => {
      let opened = false;
      let socket;
      try {
        // Browsers send their Origin themselves; Node's ws takes headers.
        socket = this.#options.WebSocket
          ? new WS(url, { headers: token ? { Authorization: `Bearer ${token}` } : {}, ...(origin ? { origin } : {}) })
          : new WS(url);
      } catch (e) {
        reject(new TulkaError(RPC_S_SERVER_UNAVAILABLE, String(e.message || e), "unreachable"));
        return;
      }
      socket.onopen = () => {
        if (this.#closing) {  // closed by the page while it connected
          socket.onclose = null;
          socket.close();
          reject(new TulkaError(RPC_E_DISCONNECTED, "与本机 Tulka 服务的连接已断开", "closed"));
          return;
        }
        opened = true;
        this.#socket = socket;
        this.#generation++;
        resolve();
      };
      socket.onmessage = (event) => this.#received(typeof event.data === "string" ? event.data : String(event.data));
      socket.onclose = async () => {
        if (!opened) {
          reject(await connectionError(url));
          return;
        }
        this.#lost();
      };
      socket.onerror = () => {};  // onclose follows with what is known
    });
  }

  #lost() {
    this.#socket = null;
    const error = new TulkaError(RPC_E_DISCONNECTED, "与本机 Tulka 服务的连接已断开", "closed");
    for (const { reject } of this.#pending.values()) reject(error);
    this.#pending.clear();
    this.#proxies.clear();
    this.#callbacks.clear();
    this.#callbackIds.clear();
    for (const l of this.#listeners.close) l(error);
    if (!this.#closing && this.#options.reconnect) setTimeout(() => this.#retry(), this.#options.reconnectDelay);
  }

  async #retry() {
    if (this.#closing) return;
    try {
      await this.#open();
    } catch {
      setTimeout(() => this.#retry(), this.#options.reconnectDelay);
      return;
    }
    // A listener that fails is the page's fault, not the connection's: trying
    // again would open another beside this one.
    for (const l of this.#listeners.reconnect) {
      try {
        await l(this);
      } catch (e) {
        console.error(e);
      }
    }
  }

  close() {
    this.#closing = true;
    if (this.#socket) this.#socket.close();
  }

  // A new object of the class named by ProgID ("TulkaBase.ReportService") or
  // by CLSID ("{...}").
  create(name) {
    const params = /^\{[0-9A-Fa-f-]{36}\}$/.test(name) ? { clsid: name } : { progid: name };
    return this.#request("create", params);
  }

  // Drops the server's reference now, instead of when the connection closes.
  release(proxy) {
    const id = proxy && proxy[OBJECT_ID];
    if (id === undefined) return Promise.resolve(false);
    this.#proxies.delete(id);
    return this.#request("release", { object: id });
  }

  invoke(proxy, member, kind, args = []) {
    return this.#request("invoke", { object: proxy[OBJECT_ID], member, kind, args: args.map((a) => this.#encode(a)) });
  }

  #request(method, params) {
    if (!this.connected)
      return Promise.reject(new TulkaError(RPC_E_DISCONNECTED, "与本机 Tulka 服务的连接已断开", "closed"));
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#socket.send(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
    });
  }

  #send(message) {
    if (this.connected) this.#socket.send(JSON.stringify(message));
  }

  #received(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    if (m.method) {
      this.#served(m);
      return;
    }
    const waiting = this.#pending.get(m.id);
    if (!waiting) return;
    this.#pending.delete(m.id);
    if (m.error) waiting.reject(new TulkaError(m.error.code, m.error.message));
    else waiting.resolve(this.#decode(m.result));
  }

  // A request from the server: a call into one of the page's callbacks, or
  // the release of one.
  async #served(m) {
    const p = m.params || {};
    if (m.method === "release") {
      const entry = this.#callbacks.get(p.callback);
      if (entry && --entry.uses <= 0) {
        this.#callbacks.delete(p.callback);
        this.#callbackIds.delete(entry.target);
      }
      return;
    }
    if (m.id === undefined) return;
    try {
      const entry = this.#callbacks.get(p.callback);
      if (!entry || m.method !== "invoke") throw new TulkaError(E_FAIL, `页面没有回调 ${p.callback}`);
      const args = (p.args || []).map((a) => this.#decode(a));
      const result = await Tulka.#dispatch(entry.target, p.member, p.kind, args);
      this.#send({ jsonrpc: "2.0", id: m.id, result: this.#encode(result === undefined ? null : result) });
    } catch (e) {
      const code = e instanceof TulkaError ? e.code : E_FAIL;
      this.#send({ jsonrpc: "2.0", id: m.id, error: { code, message: String((e && e.message) || e) } });
    }
  }

  static #dispatch(target, member, kind, args) {
    if (typeof target === "function") return target(...args);
    let name = member;
    if (!(name in target)) {
      // Callers name members without regard to case, as script objects allowed.
      const lower = String(member).toLowerCase();
      for (const k of Object.keys(target)) if (k.toLowerCase() === lower) name = k;
      for (let o = Object.getPrototypeOf(target); o && o !== Object.prototype; o = Object.getPrototypeOf(o))
        for (const k of Object.getOwnPropertyNames(o)) if (k.toLowerCase() === lower) name = k;
    }
    const value = target[name];
    if (kind === "put") {
      target[name] = args[0];
      return null;
    }
    if (typeof value === "function") return value.apply(target, args);
    if (kind === "get" || args.length === 0) return value;
    throw new TulkaError(-2147352573, `页面的对象没有方法 ${member}`);  // DISP_E_MEMBERNOTFOUND
  }

  #encode(value) {
    if (value === undefined) return null;
    if (value === null || typeof value !== "object" && typeof value !== "function") return value;
    if (value[OBJECT_ID] !== undefined) return { object: value[OBJECT_ID] };
    if (Array.isArray(value)) return value.map((v) => this.#encode(v));
    if (value instanceof Uint8Array) return { bytes: toBase64(value) };
    if (value instanceof ArrayBuffer) return { bytes: toBase64(new Uint8Array(value)) };
    if (ArrayBuffer.isView(value)) return { bytes: toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) };
    if (value instanceof Date) return value.toISOString();
    // Each time a callback is sent it is held once more; the server releases
    // each of those references by itself.
    let id = this.#callbackIds.get(value);
    if (id === undefined) {
      id = this.#nextCallback++;
      this.#callbackIds.set(value, id);
      this.#callbacks.set(id, { target: value, uses: 0 });
    }
    this.#callbacks.get(id).uses++;
    return { callback: id };
  }

  #decode(value) {
    if (value === null || typeof value !== "object") return value;
    if (typeof value.bytes === "string") return fromBase64(value.bytes);
    if (typeof value.callback === "number") {
      const entry = this.#callbacks.get(value.callback);
      return entry ? entry.target : null;
    }
    if (typeof value.object === "number") return this.#proxy(value.object);
    return value;
  }

  #proxy(id) {
    const known = this.#proxies.get(id);
    if (known) return known;
    const tulka = this;
    const members = new Map();
    const proxy = new Proxy(Object.create(null), {
      get(_, name) {
        if (name === OBJECT_ID) return id;
        // Not thenable itself: `await tulka.create(...)` must give the proxy.
        if (typeof name !== "string" || name === "then" || name === "toJSON") return undefined;
        let member = members.get(name);
        if (!member) {
          // Called, it is a method call; awaited, a property read.
          member = (...args) => tulka.invoke(proxy, name, "call", args);
          member.then = (resolve, reject) => tulka.invoke(proxy, name, "get").then(resolve, reject);
          members.set(name, member);
        }
        return member;
      },
      set(_, name, value) {
        // An assignment cannot wait: its failure goes to the console. put() waits.
        tulka.invoke(proxy, name, "put", [value]).catch((e) => console.error(e));
        return true;
      },
      has(_, name) { return name === OBJECT_ID; },
    });
    this.#proxies.set(id, proxy);
    return proxy;
  }

  // A property write that can be awaited: `await tulka.put(rs, "Name", value)`.
  put(proxy, member, value) { return this.invoke(proxy, member, "put", [value]); }
}

export default Tulka;
