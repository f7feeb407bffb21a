#!/usr/bin/env node
// Writes TypeScript declarations of the registered classes from the text of
// `tulka typelib` (standard input) to standard output.
import { readFileSync } from "node:fs";

const types = { String: "string", Integer: "number", Double: "number", Boolean: "boolean", Variant: "unknown",
  Dispatch: "RemoteObject", Bytes: "Uint8Array", None: "void" };
const ts = (t) => types[t] || "unknown";

const text = readFileSync(0, "utf8");
const interfaces = new Map();  // name -> member lines
const classes = [];            // [progid, interface]
let current = null;
for (const line of text.split("\n")) {
  let m;
  if ((m = /^  class (\S+) \{/.exec(line))) classes.push([m[1], null]);
  else if ((m = /^    interface (\w+) /.exec(line))) {
    classes[classes.length - 1][1] = m[1];
    current = interfaces.has(m[1]) ? null : [];
    if (current) interfaces.set(m[1], current);
  } else if (current && (m = /^      0x[0-9A-F]+ (property get |property put )?(\w+)\((.*)\)(?:: (\w+))?$/.exec(line))) {
    const [, kind, name, params, result] = m;
    const args = params ? params.split("; ").map((p) => {
      const [, out, pname, ptype] = /^(out )?(\w+): (\w+)$/.exec(p);
      return `${pname}${out ? "?" : ""}: ${ts(ptype)}`;
    }) : [];
    if (kind === "property get ") current.push(`  readonly ${name}: Member<${ts(result || "None")}>;`);
    else if (kind === "property put ") current.push(`  ${name}: ${args.map((a) => a.split(": ")[1]).pop() || "unknown"};`);
    else current.push(`  ${name}(${args.join(", ")}): Promise<${ts(result || "None")}>;`);
  }
}

const out = ["// Generated from `tulka typelib`: the classes the bridge serves.", "",
  "/** A remote object: every member is bound late, by name. */",
  "export interface RemoteObject { readonly [member: string]: Member<unknown>; }",
  "/** Called, a member is a method call; awaited, a property read. */",
  "export type Member<T> = PromiseLike<T> & ((...args: unknown[]) => Promise<T>);", ""];
for (const [name, members] of interfaces) {
  // Property reads and methods may share a name ("BaseService"): the read wins.
  const seen = new Set();
  const kept = members.filter((m) => {
    const key = /^\s+(?:readonly )?(\w+)/.exec(m)[1];
    return seen.has(key) ? false : seen.add(key);
  });
  out.push(`export interface ${name} {`, ...kept, "}", "");
}
out.push("/** Class names (ProgIDs) and what `create` gives for each. */", "export interface TulkaClasses {");
for (const [progid, iface] of classes) out.push(`  "${progid}": ${iface};`);
out.push("}", "");
process.stdout.write(out.join("\n"));
