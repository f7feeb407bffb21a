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
// endpoint.
(function () {
  "use strict";
  var script = document.currentScript;
  var endpoint = (script && script.getAttribute("data-tulka")) ||
    (script && /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?\//.test(script.src)
      ? script.src.replace(/[^/]*$/, "rpc") : "http://127.0.0.1:17878/rpc");
  var session = null;
  var nextId = 1;
  var interfaces = {};  // interface name -> {lower-case name: {name, kind}}
  var OBJECT = typeof Symbol === "function" ? Symbol("tulka.object") : "__tulkaObject";

  function TulkaError(code, description) {
    var e = new Error(description);
    e.name = "TulkaError";
    e.number = code;
    e.code = code;
    e.description = description;
    return e;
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
      throw TulkaError(-2147023174, "无法连接本机的 Tulka 服务（" + endpoint + "）：请确认 Tulka 已启动，且本网站已被允许使用。");
    }
    if (x.status !== 200) throw TulkaError(-2147023174, "本机的 Tulka 服务拒绝了请求（HTTP " + x.status + "）");
    session = x.getResponseHeader("X-Tulka-Session") || session;
    var m = JSON.parse(x.responseText);
    if (m.error) throw TulkaError(m.error.code, m.error.message);
    return decode(m.result);
  }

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
      return;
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
