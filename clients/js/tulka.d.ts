// The client of `tulka serve`. Class declarations come from `tulka typelib`
// (tulka-classes.d.ts, written by typelib-dts.mjs at build time).
import type { RemoteObject, TulkaClasses } from "./tulka-classes";

export class TulkaError extends Error {
  /** The result code (negative HRESULT), or a JSON-RPC error code. */
  readonly code: number;
  readonly description: string;
  /** Connection failures only. */
  readonly reason?: "unreachable" | "loopback-network-denied" | "closed";
}

export interface ConnectOptions {
  url?: string;                 // "ws://127.0.0.1:17878/"
  token?: string;               // local programs without an Origin: $XDG_RUNTIME_DIR/tulka/token
  origin?: string;              // Node only
  WebSocket?: unknown;          // Node only: the ws package's constructor
  reconnect?: boolean;          // true
  reconnectDelay?: number;      // 2000 ms
}

export class Tulka {
  static connect(options?: ConnectOptions): Promise<Tulka>;
  readonly connected: boolean;
  create<K extends keyof TulkaClasses>(progid: K): Promise<TulkaClasses[K]>;
  create(progidOrClsid: string): Promise<RemoteObject>;
  release(object: object): Promise<boolean>;
  put(object: object, member: string, value: unknown): Promise<void>;
  invoke(object: object, member: string, kind: "call" | "get" | "put", args?: unknown[]): Promise<unknown>;
  on(event: "close", listener: (error: TulkaError) => void): this;
  on(event: "reconnect", listener: (tulka: Tulka) => void | Promise<void>): this;
  close(): void;
}
export default Tulka;
