"""The dataset files ReportService saves, read back field by field by an
independent reader: Free Pascal's TBufDataset, in a program compiled here."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from posfixture import copy_dist, session  # noqa: E402

READER = r"""
program cdsdump;
{$mode objfpc}{$H+}
uses SysUtils, Classes, DB, BufDataset;
var d: TBufDataset; i, j: integer; s: string; b: TBytes;
begin
  d := TBufDataset.Create(nil);
  d.LoadFromFile(ParamStr(1), dfBinary);
  for i := 0 to d.FieldDefs.Count - 1 do
    writeln('field ', d.FieldDefs[i].Name, ' ', Ord(d.FieldDefs[i].DataType), ' ', d.FieldDefs[i].Size);
  d.First;
  while not d.EOF do begin
    s := 'row';
    for i := 0 to d.FieldCount - 1 do begin
      s := s + #9;
      if d.Fields[i].IsNull then s := s + '<null>'
      else case d.Fields[i].DataType of
        ftDateTime: s := s + FormatDateTime('yyyy-mm-dd hh:nn:ss', d.Fields[i].AsDateTime);
        ftBlob: begin
          b := d.Fields[i].AsBytes;
          for j := 0 to Length(b) - 1 do s := s + IntToHex(b[j], 2);
        end;
        else s := s + d.Fields[i].AsString;
      end;
    end;
    writeln(s);
    d.Next;
  end;
  d.Free;
end.
"""

HEAD = {"name": "head", "columns": [("店名", 1), ("单号", 1), ("日期", 2)],
        "rows": [["文多超市（人民路店）", "A20240102-0001", "2024-01-02 09:30:15"]]}
DETAIL = {"name": "detail", "columns": [("品名", 1), ("数量", 1), ("金额", 1), ("图片", 3), ("生产日期", 2)],
          "rows": [["可口可乐 330ml", "2", "6.00", base64.b64encode(b"\x00\x01\xfe\xff").decode(), "2023-12-01"],
                   ["农夫山泉" * 30, "1", "2.00", "", "not a date"],
                   ["", "", "", "not base64!", ""]]}


def table(n):
    return {"name": "detail%d" % n, "columns": [("行", 1)], "rows": [["第%d个明细表" % n]]}


class DatasetFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("fpc"):
            raise RuntimeError("fpc is missing: install fpc and fp-units-fcl (tools/setup)")
        cls.tmp = tempfile.TemporaryDirectory()
        src = os.path.join(cls.tmp.name, "cdsdump.pas")
        with open(src, "w") as f:
            f.write(READER)
        out = subprocess.run(["fpc", "-l-", "-v0", "-FE" + cls.tmp.name, src], capture_output=True, text=True,
                             timeout=120)
        if out.returncode != 0:
            raise RuntimeError("the Free Pascal reader did not compile: " + out.stdout + out.stderr)
        cls.reader = os.path.join(cls.tmp.name, "cdsdump")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read(self, path):
        out = subprocess.run([self.reader, path], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return out.stdout.decode("gbk").splitlines()

    def expected(self, t):
        fields = []
        for (name, kind), i in zip(t["columns"], range(len(t["columns"]))):
            if kind == 1:
                longest = max([len(r[i].encode("gbk")) for r in t["rows"]] + [100])
                fields.append("field %s 1 %d" % (name, longest))
            else:
                fields.append("field %s %d 0" % (name, 11 if kind == 2 else 15))
        rows = []
        for r in t["rows"]:
            cells = []
            for (name, kind), v in zip(t["columns"], r):
                if not v:
                    cells.append("<null>")
                elif kind == 1:
                    cells.append(v)
                elif kind == 2:
                    cells.append(v + " 00:00:00" if len(v) == 10 and v[4] == "-" else
                                 v if v[:2].isdigit() else "<null>")
                else:
                    try:
                        cells.append(base64.b64decode(v, validate=True).hex().upper())
                    except ValueError:
                        cells.append("<null>")
            rows.append("row\t" + "\t".join(cells))
        return fields + rows

    def test_every_file_reads_back_field_by_field(self):
        tables = [HEAD, DETAIL, table(2), table(3)]
        dist = copy_dist(self.tmp.name + "/run")
        s = session(self.tmp.name, dist)
        try:
            rs = s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
            for i, t in enumerate(tables):
                self.assertEqual(s.call(rs, "AddDataTable", t["name"]), i)
                for name, kind in t["columns"]:
                    s.call(rs, "AddDataColumn", i, name, kind)
                for r, row in enumerate(t["rows"]):
                    self.assertEqual(s.call(rs, "AddDataRow", i), r)
                    for c, value in enumerate(row):
                        member = "SetRowBytes" if t["columns"][c][1] == 3 else "SetRowStr"
                        s.call(rs, member, i, r, c, value)
            s.call(rs, "SaveDatasetToFile")
        finally:
            self.assertEqual(s.close(), 0)
        data = os.path.join(dist, "Data")
        files = {"billhead": 0, "billdetail": 1, "billtail": 0, "billhead2": 0, "billdetail2": 2, "billtail2": 0,
                 "billhead3": 0, "billdetail3": 3, "billtail3": 0}
        self.assertEqual(sorted(f for f in os.listdir(data) if f.endswith(".cds")),
                         sorted(f + ".cds" for f in files))
        for name, index in files.items():
            with self.subTest(file=name):
                self.assertEqual(self.read(os.path.join(data, name + ".cds")), self.expected(tables[index]))


if __name__ == "__main__":
    unittest.main()
