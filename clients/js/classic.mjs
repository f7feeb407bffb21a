#!/usr/bin/env node
// Writes the classic-script build of tulka.js (standard output): the module
// without its exports, in a function, giving window.Tulka and window.TulkaError.
import { readFileSync } from "node:fs";

const source = readFileSync(process.argv[2], "utf8")
  .replace(/^export default Tulka;\n/m, "")
  .replace(/^export (class|function|const) /gm, "$1 ");
process.stdout.write(`// tulka.classic.js: tulka.js for pages without modules (<script src>): window.Tulka.
(function () {
"use strict";
${source}
globalThis.Tulka = Tulka;
globalThis.TulkaError = TulkaError;
})();
`);
