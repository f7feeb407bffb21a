"""Runs the expression fuzzer for a bounded time, starting from the seed
expressions in seeds.txt (one a line, written in the code page as the
evaluator reads its texts). New inputs it finds stay in the build tree's
corpus for the next run; a crash, a leak or a slow input fails the run and
leaves the input beside the corpus."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = 45


def main():
    fuzzer, work = sys.argv[1], sys.argv[2]
    if not os.path.exists(fuzzer):
        print(f"{fuzzer} was not built: it needs clang and libclang-rt-14-dev (tools/setup installs them)")
        return 1
    seeds = os.path.join(work, "seeds")
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(seeds, ignore_errors=True)
    os.makedirs(seeds)
    os.makedirs(corpus, exist_ok=True)
    with open(os.path.join(HERE, "seeds.txt"), encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    # Trees at the nesting limit, so that every run reads deep ones under the sanitizers.
    condition = "TRUE"
    for _ in range(20):
        condition = f"IF({condition}, TRUE, FALSE)"
    lines += ["-" * 1999 + "1", "1+" * 1999 + "1", "ABS(" * 1500 + "1" + ")" * 1500, "(" * 2001 + "1", condition]
    for i, line in enumerate(lines):
        with open(os.path.join(seeds, f"seed{i:03}"), "wb") as out:
            out.write(line.encode("gbk"))
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    command = [fuzzer, corpus, seeds,
               f"-dict={os.path.join(HERE, 'expression.dict')}",
               f"-max_total_time={SECONDS}", "-timeout=10", "-rss_limit_mb=2048", "-max_len=8192",
               f"-artifact_prefix={work}/", "-print_final_stats=1"]
    print(" ".join(command), flush=True)
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
