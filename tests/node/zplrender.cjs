// Renders ZPL from standard input to PNG pictures, one a label:
//   node zplrender.cjs OUTPREFIX WIDTH_MM HEIGHT_MM
// writes OUTPREFIX-0.png, OUTPREFIX-1.png, ... (8 dots a millimetre).
const { ready } = require("zpl-renderer-js");
const fs = require("fs");

(async () => {
  const [prefix, width, height] = process.argv.slice(2);
  const zpl = fs.readFileSync(0, "utf8");
  const { api } = await ready;
  const labels = await api.zplToBase64MultipleAsync(zpl, Number(width), Number(height), 8);
  labels.forEach((png, i) => fs.writeFileSync(`${prefix}-${i}.png`, Buffer.from(png, "base64")));
  process.exit(0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
