"""Runs one fuzzer for a bounded time:

    run_fuzz.py FUZZER NAME WORK SECONDS [LIBFUZZER-OPTION ...]

Seeds are fuzz/corpus/NAME/ (files as they stand) or fuzz/NAME.seeds (texts
one a line, written in the code page as the parsers read them); fuzz/NAME.dict
is the dictionary when there is one. New inputs it finds stay in WORK/corpus
for the next run; a crash, a leak or a slow input fails the run and leaves the
input in WORK."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def expression_extras():
    # Trees at the nesting limit, so that every run reads deep ones under the sanitizers.
    condition = "TRUE"
    for _ in range(20):
        condition = f"IF({condition}, TRUE, FALSE)"
    return ["-" * 1999 + "1", "1+" * 1999 + "1", "ABS(" * 1500 + "1" + ")" * 1500, "(" * 2001 + "1", condition]


EXTRAS = {"expression": expression_extras}
# Files whose bombs (a ZIP part that inflates to gigabytes, a sheet that
# claims a million rows) need room to be reachable: inputs up to 1 MB.
LONGEST = {name: 1 << 20 for name in ("template", "xlsx", "xls", "csv")}


def seed_folder(name, work):
    folder = os.path.join(HERE, "corpus", name)
    if os.path.isdir(folder):
        return folder
    seeds = os.path.join(work, "seeds")
    shutil.rmtree(seeds, ignore_errors=True)
    os.makedirs(seeds)
    with open(os.path.join(HERE, f"{name}.seeds"), encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    lines += EXTRAS.get(name, lambda: [])()
    for i, line in enumerate(lines):
        with open(os.path.join(seeds, f"seed{i:03}"), "wb") as out:
            out.write(line.encode("gbk"))
    return seeds


def main():
    fuzzer, name, work, seconds = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3]), int(sys.argv[4])
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    command = [fuzzer, corpus, seed_folder(name, work),
               f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048", f"-max_len={LONGEST.get(name, 8192)}",
               f"-artifact_prefix={work}/", "-print_final_stats=1"] + sys.argv[5:]
    dictionary = os.path.join(HERE, f"{name}.dict")
    if os.path.exists(dictionary):
        command.append(f"-dict={dictionary}")
    # Options already set (the checked configuration's suppressions) come last, so they hold.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, ["detect_leaks=1:abort_on_error=1", env.get("ASAN_OPTIONS")]))
    env["UBSAN_OPTIONS"] = ":".join(filter(None, ["print_stacktrace=1:halt_on_error=1", env.get("UBSAN_OPTIONS")]))
    print(" ".join(command), flush=True)
    return subprocess.run(command, env=env, cwd=work).returncode


if __name__ == "__main__":
    sys.exit(main())
