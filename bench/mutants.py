"""Which small faults in the program no test catches. Each mutant is one
fault a developer could make in src/, made from the sources by rule: a
statement deleted, a condition or a comparison turned, a ternary's branches
swapped, a flag dropped from a combination, a text or a number changed. For
each, in a copy of the checkout: rebuild, then run the in-process groups,
and where they all pass the end-to-end groups. A mutant whose program and
tests build to the same bytes as the unchanged ones is not in this build
(code for another platform, say) and is not run. Prints a table and the
survivors; asserts nothing.
    mutants.py CHECKOUT [--e2e REGEX] [--only TEXT] [--numbers N,N...] [--list]"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCES = ["src/TollabyMain.cpp", "src/TollabyApp.cpp"]


def code_lines(text):
    """(index, line) of the lines that are code: not comments, not the
    preprocessor's, not blank."""
    for index, line in enumerate(text.split("\n")):
        stripped = line.strip()
        if stripped and not stripped.startswith(("//", "#", "/*", "*")):
            yield index, line


def strings_of(line):
    return [m for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', line)]


def mutants_of(path, text):
    """(where, what, the mutated text) for every rule that applies."""
    lines = text.split("\n")

    def mutated(index, new_line, last=None):
        changed = list(lines)
        changed[index:(last or index) + 1] = [new_line]
        return "\n".join(changed)

    previous = ";"
    for index, line in code_lines(text):
        where = "%s:%d" % (path, index + 1)
        stripped = line.strip()
        # A statement deleted: a call, on its line and those that end it.
        starts = previous.endswith((";", "{", "}"))
        previous = stripped
        if (starts and "(" in stripped and not stripped.endswith(("{", ")"))
                and not re.match(r"^(return\b|const |static |[\w:<>*& ]+\b\w+\s*=)", stripped)):
            last = index
            while not lines[last].rstrip().endswith(";") and last + 1 < len(lines):
                last += 1
            yield where, "delete `%s`" % " ".join(l.strip() for l in lines[index:last + 1]), \
                mutated(index, "", last)
        # A condition turned.
        m = re.search(r"\bif \((.*)\)\s*$", line)
        if m:
            yield where, "negate `if (%s)`" % m.group(1), \
                mutated(index, line[:m.start(1)] + "!(" + m.group(1) + ")" + line[m.end(1):])
        for op, other in (("==", "!="), ("!=", "=="), ("&&", "||"), ("||", "&&")):
            for m in re.finditer(re.escape(op), line):
                yield where, "`%s` for `%s`" % (other, op), \
                    mutated(index, line[:m.start()] + other + line[m.end():])
        # A ternary's branches swapped: the condition negated.
        m = re.search(r"(\w[\w>.-]*\(\)) \?", line)
        if m:
            yield where, "negate `%s ?`" % m.group(1), \
                mutated(index, line[:m.start(1)] + "!" + line[m.start(1):])
        # A flag dropped from a combination.
        for m in re.finditer(r"\b(wx[A-Z_]+) \| (wx[A-Z_]+)\b", line):
            for kept in (m.group(1), m.group(2)):
                yield where, "only `%s` of `%s`" % (kept, m.group(0)), \
                    mutated(index, line[:m.start()] + kept + line[m.end():])
        # true and false.
        for m in re.finditer(r"\b(true|false)\b", line):
            other = "false" if m.group(1) == "true" else "true"
            yield where, "`%s` for `%s`" % (other, m.group(1)), \
                mutated(index, line[:m.start()] + other + line[m.end():])
        # A text changed: one letter more (an empty one gets one).
        for m in strings_of(line):
            yield where, "text \"%s\" changed" % m.group(1), \
                mutated(index, line[:m.end(1)] + "x" + line[m.end(1):])
        # A number changed, outside texts.
        outside = re.sub(r'"(?:[^"\\]|\\.)*"', lambda s: " " * len(s.group(0)), line)
        for m in re.finditer(r"(?<![\w.])(-?\d+)(?![\w.])", outside):
            number = int(m.group(1))
            yield where, "%d for %d" % (number + 1, number), \
                mutated(index, line[:m.start()] + str(number + 1) + line[m.end():])


def run(command, cwd, timeout=None):
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout + done.stderr, time.monotonic() - started
    except subprocess.TimeoutExpired as expired:
        return -1, "timed out: %s" % expired, time.monotonic() - started


def built_digest(build):
    digest = hashlib.sha256()
    for product in ("tollaby", "tests/frame_tests"):
        with open(os.path.join(build, product), "rb") as built:
            digest.update(built.read())
    return digest.hexdigest()


def failed_tests(output):
    return sorted(set(re.findall(r"^\s*\d+ - (\S+) \(", output, re.M)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("checkout")
    parser.add_argument("--e2e", default=r"^e2e\.x11\.",
                        help="the end-to-end tests run on what the in-process ones miss")
    parser.add_argument("--only", help="only the mutants whose description holds this")
    parser.add_argument("--numbers", help="only these mutants (M1 is 1), comma-separated")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    options = parser.parse_args()

    checkout = os.path.abspath(options.checkout)
    mutants = []
    for source in SOURCES:
        with open(os.path.join(checkout, source), encoding="utf-8") as file:
            original = file.read()
        for where, what, text in mutants_of(source, original):
            mutants.append((len(mutants) + 1, source, where, what, text, original))
    mutants = [m for m in mutants if not options.only or options.only in m[3]]
    if options.numbers:
        wanted = {int(n) for n in options.numbers.split(",")}
        mutants = [m for m in mutants if m[0] in wanted]
    if options.list:
        for number, _, where, what, _, _ in mutants:
            print("M%d %s %s" % (number, where, what))
        return 0

    work = tempfile.mkdtemp(prefix="tollaby-mutants-")
    tree = os.path.join(work, "tollaby")
    shutil.copytree(checkout, tree, ignore=shutil.ignore_patterns("build*", ".git"))
    build = os.path.join(tree, "build")
    # Unoptimised: every mutant is compiled, and that is most of its time.
    status, said, _ = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE="], tree)
    if status == 0:
        status, said, _ = run(["cmake", "--build", build, "--parallel", str(os.cpu_count())],
                              tree)
    if status != 0:
        print(said, file=sys.stderr)
        return 1
    unchanged = built_digest(build)
    ctest = ["ctest", "--test-dir", build, "--output-on-failure",
             "--parallel", str(os.cpu_count())]
    status, said, _ = run(ctest + ["-L", "inprocess"], tree)
    if status != 0:
        print("the in-process tests fail on the unchanged program:\n" + said, file=sys.stderr)
        return 1

    print("| mutant | where | fault | caught by |")
    print("|---|---|---|---|")
    survivors = []
    counts = {}
    for number, source, where, what, text, original in mutants:
        path = os.path.join(tree, source)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        try:
            status, said, _ = run(["cmake", "--build", build, "--parallel",
                                   str(os.cpu_count())], tree)
            if status != 0:
                verdict = "does not compile"
            elif built_digest(build) == unchanged:
                verdict = "not in this build: the same program is built"
            else:
                status, said, _ = run(ctest + ["-L", "inprocess"], tree, timeout=900)
                if status != 0:
                    verdict = "in-process: " + ", ".join(failed_tests(said) or ["(time-out)"])
                else:
                    status, said, _ = run(ctest + ["--no-tests=error", "-R", options.e2e], tree,
                                          timeout=3600)
                    if "No tests were found" in said:
                        verdict = "not caught in-process; end to end not run"
                    elif status != 0:
                        verdict = "end to end: " + ", ".join(failed_tests(said) or ["(time-out)"])
                    else:
                        verdict = "SURVIVED"
                        survivors.append("M%d %s %s" % (number, where, what))
        finally:
            with open(path, "w", encoding="utf-8") as file:
                file.write(original)
        kind = verdict.split(":")[0]
        counts[kind] = counts.get(kind, 0) + 1
        print("| M%d | %s | %s | %s |" % (number, where, what.replace("|", "\\|"), verdict),
              flush=True)

    print()
    print("%d mutants: %s" % (len(mutants), ", ".join("%d %s" % (n, kind)
                                                      for kind, n in sorted(counts.items()))))
    print("Survivors:" if survivors else "No survivors.")
    for survivor in survivors:
        print("  " + survivor)
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
