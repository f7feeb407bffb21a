namespace tulka::agent {

// `tulka serve`: the bridge's protocol over WebSocket for pages, on loopback
// only (127.0.0.1 and ::1). Every connection has its own object table,
// released when it closes. Who may connect is decided by BridgeAccess before
// the upgrade; refused connections get 403 and a log entry. Every answer
// but an upgrade closes its connection.
//
// Also served: POST /rpc, the same protocol one synchronous request at a time
// for legacy pages (CORS for allowed origins only; objects kept per session,
// which an empty POST renews and which ends "SessionTimeout" after that);
// GET /status (the token's holder: connections, objects, sessions); the
// client scripts /tulka.js and /tulka-legacy.js from the js/ folder beside
// the container, to pages of any site (CORS). Requests whose Host is not a loopback name are refused.
//
// Settings (HKCU "Software\Wendo\Tulka\Bridge", DWORD values): "Port" (17878),
// "MaxConnections" (512), "CallbackTimeout" (seconds a call into a page may
// take, 60), "MaxObjects" (objects a connection or session holds, 10,000),
// "SessionTimeout" (seconds a legacy page's session outlives its last sign, 900),
// "AskAgainAfter" (seconds a refused site is not asked about, 600).
// `--port N` overrides the port; port 0 takes a free one. The address served
// is printed on standard output once listening. `--demo` serves the example
// shop page (demo/pos.html beside the container) at "/", with its report
// data document, and admits the server's own origin.
#pragma once

int runServe(int argc, char** argv);

}  // namespace tulka::agent
