// tulka-legacy.js: pages written for the ActiveX controls run unchanged.
// One script tag before the page's own scripts:
//
//   <script src="http://127.0.0.1:17878/tulka-legacy.js"></script>
//
// gives `new ActiveXObject("TulkaBase.ReportService")` and every
// <object classid="clsid:..."> of a class the service knows the same objects
// with the same synchronous calls (`rs.BeginDoc(0)`, `base.ReportService`),
// through the service's synchronous endpoint (POST /rpc). Failed calls throw
// an Error with `number` (the result code) and `description`, as script
// callers saw them. A data-tulka attribute on the script tag names another
// endpoint: a public site that the browser may keep from loopback serves this
// script itself (a script from loopback would not load either) and names the
// service's endpoint there, so that the page hears why.
//
// When the service cannot be reached, the objects say why, with `reason`:
// "not-allowed" (the service runs and refuses this site),
// "loopback-network-denied" (the browser keeps the page from loopback) or
// "unreachable" (no service); "session-ended" once the service has ended the
// page's session. An <object> that could not be made stands in for the
// control: each use tries again, and throws that error.
(function () {
  "use strict";
  var script = document.currentScript;
  var endpoint = (script && script.getAttribute("data-tulka")) ||
    (script && /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?\//.test(script.src)
      ? script.src.replace(/[^/]*$/, "rpc") : "http://127.0.0.1:17878/rpc");
  var session = null;
  var nextId = 1;
  var RPC_S_SERVER_UNAVAILABLE = -2147023174;
  // The browser's "loopback-network" permission (Chromium asks it of public
  // pages), once known: the question is answered asynchronously.
  var loopback;
  try {
    navigator.permissions.query({ name: "loopback-network" }).then(function (p) {
      loopback = p.state;
      p.onchange = function () { loopback = p.state; };
    }, function () { loopback = "unknown"; });
  } catch (e) {
    loopback = "unknown";
  }
  var interfaces = {};  // interface name -> {lower-case name: {name, kind}}
  var OBJECT = typeof Symbol === "function" ? Symbol("tulka.object") : "__tulkaObject";

  function TulkaError(code, description, reason) {
    var e = new Error(description);
    e.name = "TulkaError";
    e.number = code;
    e.code = code;
    e.description = description;
    if (reason) e.reason = reason;
    return e;
  }

  // Why a request to the service failed without an answer the page may read
  // (a refusal carries no CORS headers): the client scripts are public, so
  // when one of them loads, the service runs and refuses this site.
  function unreachable() {
    if (loopback === "denied")
      return TulkaError(RPC_S_SERVER_UNAVAILABLE,
        "浏览器不允许本页访问本机的 Tulka 服务：请在地址栏左侧的网站设置中把“本地网络访问”改为允许，然后刷新本页。",
        "loopback-network-denied");
    var running = false;
    try {
      var probe = new XMLHttpRequest();
      probe.open("GET", endpoint.replace(/[^/]*$/, "tulka-legacy.js"), false);
      probe.send();
      running = probe.status === 200;
    } catch (e) {
      running = false;
    }
    if (running)
      return TulkaError(RPC_S_SERVER_UNAVAILABLE,
        "本机的 Tulka 服务没有允许本网站（" + location.origin + "）使用：请在 Tulka 询问时选择允许，" +
        "或运行 tulka origins allow " + location.origin + "，然后刷新本页。", "not-allowed");
    return TulkaError(RPC_S_SERVER_UNAVAILABLE, "无法连接本机的 Tulka 服务（" + endpoint + "）：请确认 Tulka 已启动" +
      (loopback === undefined ? "，且浏览器允许本页访问本地网络。" : "。"), "unreachable");
  }

  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function rpc(method, params) {
    var x = new XMLHttpRequest();
    x.open("POST", endpoint, false);  // synchronous, as the controls were
    x.setRequestHeader("Content-Type", "application/json");
    if (session) x.setRequestHeader("X-Tulka-Session", session);
    try {
      x.send(JSON.stringify({ jsonrpc: "2.0", id: nextId++, method: method, params: params }));
    } catch (e) {
      throw unreachable();
    }
    if (x.status === 0) throw unreachable();
    if (x.status === 410)
      throw TulkaError(RPC_S_SERVER_UNAVAILABLE, "本机的 Tulka 服务已结束本页的会话，其中的对象已不在：请刷新本页。", "session-ended");
    if (x.status !== 200) throw TulkaError(RPC_S_SERVER_UNAVAILABLE, "本机的 Tulka 服务拒绝了请求（HTTP " + x.status + "）");
    session = x.getResponseHeader("X-Tulka-Session") || session;
    keepAlive(Number(x.getResponseHeader("X-Tulka-Session-Timeout")));
    var m = JSON.parse(x.responseText);
    if (m.error) throw TulkaError(m.error.code, m.error.message);
    return decode(m.result);
  }

  // The service ends a session some time after the page's last sign of life
  // (15 minutes): the page renews it while it lives, between its calls too.
  // Beats come fifteen times in that time, so that a background tab, whose
  // timers the browser may hold to one wake-up a minute, still renews it.
  var beat = { every: 0, timer: 0 };
  function keepAlive(seconds) {
    var every = Math.min(60000, (seconds > 0 ? seconds : 900) * 1000 / 15);
    if (every === beat.every) return;
    clearInterval(beat.timer);
    beat = { every: every, timer: setInterval(renew, every) };
  }
  function renew() {
    if (!session) return;
    var x = new XMLHttpRequest();
    x.open("POST", endpoint, true);
    x.setRequestHeader("X-Tulka-Session", session);
    x.send();
  }
  // A tab shown again, or a page back from the browser's cache, renews at once.
  document.addEventListener("visibilitychange", function () { if (document.visibilityState === "visible") renew(); });
  window.addEventListener("pageshow", function (e) { if (e.persisted) renew(); });

  function encode(v) {
    if (v === undefined) return null;
    if (v === null || typeof v !== "object") return v;
    if (v[OBJECT] !== undefined) return { object: v[OBJECT] };
    if (v instanceof Uint8Array) return { bytes: toBase64(v) };
    if (v instanceof ArrayBuffer) return { bytes: toBase64(new Uint8Array(v)) };
    return v;
  }

  function decode(v) {
    if (v === null || typeof v !== "object") return v;
    if (typeof v.bytes === "string") {
      var raw = atob(v.bytes), out = new Uint8Array(raw.length);
      for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
      return out;
    }
    if (typeof v.object === "number") return proxy(v.object);
    return v;
  }

  var proxies = {};
  function proxy(id) {
    if (proxies[id]) return proxies[id];
    // Which names are properties is the type library's to say: a property is
    // read when it is named, a method when it is called.
    var described = rpc("members", { object: id });
    var members = interfaces[described.interface];
    if (!members) {
      members = interfaces[described.interface] = {};
      // A property read and a method of one name ("BaseService"): the read.
      described.members.forEach(function (m) {
        var key = m.name.toLowerCase();
        if (!members[key] || m.kind === "get") members[key] = m;
      });
    }
    var invoke = function (name, kind, args) {
      return rpc("invoke", { object: id, member: name, kind: kind, args: args.map(encode) });
    };
    var p = new Proxy({}, {
      get: function (_, name) {
        if (name === OBJECT) return id;
        if (typeof name !== "string" || name === "then" || name === "toJSON") return undefined;
        var m = members[name.toLowerCase()];
        if (m && m.kind === "get" && m.params === 0) return invoke(m.name, "get", []);
        return function () { return invoke(m ? m.name : name, "call", Array.prototype.slice.call(arguments)); };
      },
      set: function (_, name, value) {
        invoke(name, "put", [value]);
        return true;
      },
    });
    proxies[id] = p;
    return p;
  }

  function create(name) {
    return rpc("create", /^\{[0-9A-Fa-f-]{36}\}$/.test(name) ? { clsid: name } : { progid: name });
  }

  window.ActiveXObject = function (progid) { return create(progid); };
  window.TulkaError = TulkaError;

  // What the page reaches for an <object> that could not be made: each use
  // makes it anew, and while that fails throws why (the element itself would
  // only say "x.Hello is not a function").
  function standIn(clsid, error) {
    var object = null;
    function made() {
      if (!object) {
        try {
          object = create(clsid);
        } catch (e) {
          error = e;
        }
      }
      if (!object) throw error;
      return object;
    }
    return new Proxy({}, {
      get: function (_, name) {
        if (name === OBJECT) return object ? object[OBJECT] : undefined;
        if (typeof name !== "string" || name === "then" || name === "toJSON") return undefined;
        return made()[name];
      },
      set: function (_, name, value) {
        made()[name] = value;
        return true;
      },
    });
  }

  // <object classid="clsid:..."> of a class the service knows: the page reaches
  // it by its id, as a global and through getElementById.
  var byId = {};
  var getElementById = document.getElementById.bind(document);
  document.getElementById = function (id) { return byId.hasOwnProperty(id) ? byId[id] : getElementById(id); };
  function adopt(element) {
    var m = /^clsid:(\{?[0-9A-Fa-f-]{36}\}?)$/.exec(element.getAttribute("classid") || "");
    if (!m || element.__tulka) return;
    element.__tulka = true;
    var clsid = m[1].charAt(0) === "{" ? m[1] : "{" + m[1] + "}";
    var object;
    try {
      object = create(clsid);
    } catch (e) {
      console.error("tulka-legacy: " + clsid + ": " + e.description);
      if (!e.reason) return;  // no class of the service's: the element stays as it is
      object = standIn(clsid, e);
    }
    var id = element.id || element.getAttribute("name");
    if (id) {
      byId[id] = object;
      window[id] = object;
    }
  }
  function scan(root) {
    var list = (root.querySelectorAll ? root.querySelectorAll("object[classid]") : []);
    for (var i = 0; i < list.length; i++) adopt(list[i]);
    if (root.tagName === "OBJECT") adopt(root);
  }
  new MutationObserver(function (records) {
    records.forEach(function (r) { r.addedNodes.forEach(function (n) { if (n.nodeType === 1) scan(n); }); });
  }).observe(document.documentElement, { childList: true, subtree: true });
  scan(document);
  document.addEventListener("DOMContentLoaded", function () { scan(document); });
})();
