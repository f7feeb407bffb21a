"""`tulka eval`: expressions and row-number texts from the command line, as
users try their row-number expressions."""
import os
import subprocess
import tempfile
import unittest

DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(os.path.dirname(__file__), "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")

USAGE = "usage: tulka eval"

# (arguments, standard output, standard error, exit code); None leaves a
# stream unchecked, a text ending in "..." checks only its beginning.
CASES = [
    (["1 + 10"], "Integer 11\n", "", 0),
    (["10 - 2 - 3"], "Integer 11\n", "", 0),
    (["'3' + '.'"], "String 3.\n", "", 0),
    (["'3' + 1"], "String 31\n", "", 0),
    (["7 / 2"], "Float 3.5\n", "", 0),
    (["TRUE = 1"], "Boolean TRUE\n", "", 0),
    (["PI"], "Float 3.14159265358979\n", "", 0),
    (["LENGTH('中文')"], "Integer 4\n", "", 0),
    (["UPPER('abc中')"], "String ABC中\n", "", 0),
    (["-1"], "Integer -1\n", "", 0),
    (["--1"], "Integer 1\n", "", 0),
    (["--", "--row"], "", "不能识别的标识符 ROW\n", 1),
    # Nothing to evaluate: no output at all.
    ([""], "", "", 0),
    (["   "], "", "", 0),
    (["()"], "", "", 0),
    # Failures: the message alone on standard error.
    (["1 +"], "", "非正常的结束\n", 1),
    (["'a' - 1"], "", "操作符 opMinus 不能与 String 一起运算\n", 1),
    (["7 DIV 0"], "", "Division by zero\n", 1),
    (["2147483648"], "", "'2147483648' is not a valid integer value\n", 1),
    (["1 =< 2"], "", "=< 非法的操作符\n", 1),
    (["'abc"], "", "未结束的字符串\n", 1),
    (["IF(1, 2, 3)"], "", "为 If 准备了非法的参数 \n", 1),
    (["1.0 / 0"], "", "浮点运算错误：除数为零\n", 1),
    (["1 = 1 = 1"], "", "关系操作符 = 不能接在另一个比较之后，请用括号分开\n", 1),
    (["(" * 3000 + "1" + ")" * 3000], "", "表达式嵌套太深，超过 2000 层\n", 1),
    # Without a row no identifier names anything: the evaluator's own answer.
    (["QTY"], "", "不能识别的标识符 QTY\n", 1),
    (["QTY", "--row", "{}"], "", "不能使用不存在的字段“QTY”\n", 1),
    # A long chain of operators is no deep nesting.
    (["1" + " + 1" * 2001], "", "表达式太长：一串运算超过 2000 个运算符\n", 1),
    (["1" + " + 1" * 1999], "Integer 2000\n", "", 0),
    # Identifiers from a row object, as row numbers see them.
    (["QTY * 2", "--row", '{"qty": 5}'], "Float 10\n", "", 0),
    (["QTY DIV 2", "--row", '{"QTY": 5}'], "", "操作符 opDiv 不能与 Float 一起运算\n", 1),
    (["Qty", "--row", '{"Qty": 5}'], "", "不能使用不存在的字段“QTY”\n", 1),
    (["名称 + '!'", "--row", '{"名称": "螺丝"}'], "String 螺丝!\n", "", 0),
    (["STRING(FLAG) + STRING(MEMO)", "--row", '{"flag": true, "memo": null}'], "String TRUE\n", "", 0),
    (["N(1)", "--row", '{"n": 1}'], "", "字段名“N”后面不能跟参数\n", 1),
    (["1", "--row", "[1]"], "", "--row 的内容应该是一个 JSON 对象\n", 1),
    (["1", "--row", "{"], "", "--row 的内容不是有效的 JSON：...", 1),
    # Row-number texts: row N (0-based) with the row-number expression E.
    (["--rownumber", "2", "--expr", " + '.'"], "3.\n", "", 0),
    (["--rownumber", "0", "--expr", ""], "1\n", "", 0),
    (["--rownumber", "2", "--expr", " + 1"], "31\n", "", 0),
    (["--rownumber", "2", "--expr", " + '-' + STRING(QTY)", "--row", '{"QTY": 5}'], "3-5\n", "", 0),
    (["--rownumber", "0", "--expr", " +"], "", "第 1 行行号表达式“ +”计算失败，非正常的结束\n", 1),
    (["--rownumber", "4", "--expr", " + X"], "", "第 5 行行号表达式“ + X”计算失败，不能使用不存在的字段“X”\n", 1),
    # Usage errors.
    ([], "", USAGE + "...", 2),
    (["1", "2"], "", USAGE + "...", 2),
    (["--rownumber", "1"], "", USAGE + "...", 2),
    (["--rownumber", "x", "--expr", ""], "", USAGE + "...", 2),
    (["--rownumber", "-1", "--expr", ""], "", USAGE + "...", 2),
    (["1", "--row"], "", USAGE + "...", 2),
]


class EvalTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry"), TULKA_HEADLESS="1")
            for args, out, err, code in CASES:
                with self.subTest(args=args):
                    p = subprocess.run([TULKA, "eval", *args], capture_output=True, env=env, timeout=30)
                    self.assertEqual(p.returncode, code, p.stderr.decode("utf-8", "replace"))
                    for expected, actual in ((out, p.stdout), (err, p.stderr)):
                        if expected is None:
                            continue
                        text = actual.decode("utf-8")
                        if expected.endswith("..."):
                            self.assertTrue(text.startswith(expected[:-3]), text)
                        else:
                            self.assertEqual(text, expected)


if __name__ == "__main__":
    unittest.main()
