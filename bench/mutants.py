"""Which small faults in the program no test catches. Each mutant is one
fault a developer could make in src/, made from the sources by rule, in
classes of the operators that mutation tools apply (mull for C and C++,
PIT, Stryker):

  call removed        a statement that calls something for its effect, gone
  condition negated   an if's condition turned
  relation replaced   a relational operator (== != < <= > >=) by each other,
                      and where it compares with a number, with that number
                      moved by one
  logic replaced      && for || and back
  ternary swapped     a ?: whose branches change places
  constant replaced   a number by 0, 1, -1, and by itself plus and minus one
  boolean replaced    true for false and back
  text changed        a string literal with one letter more (an empty one
                      gets one)
  flag dropped        one flag of a style or a flag mask left out (a named
                      combination, such as wxDEFAULT_FRAME_STYLE, by its
                      parts as the toolkit's header defines it)
  flag added          one style the toolkit's documentation lists for that
                      kind of window (or for wxMessageDialog, the boxes')
                      added to the style it is given
  result replaced     a call whose result is used, by a constant of its
                      kind (a yes/no by true and false, a length or count
                      by 0 and 1, a text by an empty one)

For each, in a copy of the checkout: rebuild, then run the in-process
groups, and where they all pass the end-to-end groups. A mutant whose
program and tests build to the same bytes as the unchanged ones changes
nothing in this build (code for another platform, or a flag already
there) and is not run. Prints a table, the count of each class and the
survivors; asserts nothing.
    mutants.py CHECKOUT [--e2e REGEX] [--only TEXT] [--class NAME]
               [--numbers N,N...] [--list] [--target linux|wx30|windows]

--target wx30 builds against wxWidgets 3.0 for GTK (the toolkit
./scripts/test builds), windows the 64-bit Windows twin against its
toolkit (./scripts/windows builds it), its tests run under Wine."""

import argparse
import glob
import hashlib
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCES = ["src/TollabyMain.cpp", "src/TollabyApp.cpp"]
CLASSES = ["call removed", "condition negated", "relation replaced", "logic replaced",
           "ternary swapped", "constant replaced", "boolean replaced", "text changed",
           "flag dropped", "flag added", "result replaced"]

# Where a call takes the style of the window it makes, by argument number,
# and the toolkit's documentation page that lists that class's styles.
STYLED_CALLS = {
    "new wxStaticText": (5, "classwx_static_text.html"),
    "new wxTextCtrl": (5, "classwx_text_ctrl.html"),
    "new wxCheckBox": (5, "classwx_check_box.html"),
    "new wxButton": (5, "classwx_button.html"),
    "new wxStatusBar": (2, "classwx_status_bar.html"),
    "Create": (5, "classwx_frame.html"),
    "wxMessageBox": (2, "classwx_message_dialog.html"),
}
DOCS = "/usr/share/doc/wx3.2-doc/html"
HEADERS = "/usr/include/wx-3.2/wx"

# A call's result, by what its name says it gives, and what stands in for it.
RESULTS = [
    (re.compile(r"^(Is|Has|Can)[A-Z]"), ["true", "false"]),
    (re.compile(r"^Get\w*(Length|Count)$"), ["0", "1"]),
    (re.compile(r"^(Get\w*(Text|String|Label|Path|Name|Value)|wxbuildinfo)$"),
     ["wxString()"]),
]


def masked(text):
    """The text with comments, preprocessor lines and the insides of string
    and character literals blanked (offsets kept): what is left is code."""
    out = list(text)
    i = 0
    line_start = True
    while i < len(text):
        c = text[i]
        if line_start and text[i:].lstrip(" \t").startswith("#"):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            while text[end - 1] == "\\" and end < len(text):  # continued lines
                end = text.find("\n", end + 1)
                end = len(text) if end < 0 else end
            for j in range(i, end):
                out[j] = " "
            i = end
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            for j in range(i, end):
                out[j] = " "
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i) + 2
            for j in range(i, end):
                if out[j] != "\n":
                    out[j] = " "
            i = end
        elif c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, j):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def arguments(code, open_paren):
    """The spans of a call's top-level arguments, from its opening
    parenthesis in the masked code."""
    spans, depth, start = [], 0, open_paren + 1
    for i in range(open_paren, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                return spans
        elif code[i] == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
    return spans


def stripped_span(text, span):
    start, end = span
    while text[start].isspace():
        start += 1
    while text[end - 1].isspace():
        end -= 1
    return start, end


def documented_styles(page):
    """The styles the toolkit's documentation lists for a class."""
    with open(os.path.join(DOCS, page), encoding="utf-8") as doc:
        text = doc.read()
    start = text.find("following styles:")
    section = text[start:text.find("</ul>", start)] if start >= 0 else ""
    return [html.unescape(s) for s in re.findall(r'<span class="style">(wx\w+)</span>', section)]


def combination_parts(name):
    """The flags a named combination of the toolkit's header stands for, or
    None for a flag of its own."""
    for header in glob.glob(os.path.join(HEADERS, "*.h")):
        with open(header, encoding="utf-8", errors="replace") as file:
            text = file.read()
        m = re.search(r"#define\s+%s\s+((?:[^\n]*\\\n)*[^\n]*)" % re.escape(name), text)
        if m:
            parts = re.findall(r"\bwx[A-Z_0-9]+\b", m.group(1))
            if len(parts) > 1 and "|" in m.group(1):
                return parts
    return None


def flags_of(expression):
    """The flags a style expression is made of (0 for none), or None for
    anything else."""
    expression = expression.strip()
    if expression == "0":
        return []
    if not re.fullmatch(r"wx[A-Z_0-9]+(\s*\|\s*wx[A-Z_0-9]+)*", expression):
        return None
    flags = []
    for name in re.split(r"\s*\|\s*", expression):
        flags += combination_parts(name) or [name]
    return flags


def resolve(text, code, name_end):
    """An argument given by a local constant's name: the span of that
    constant's value (const int itemFlags = ...;), else None."""
    name = re.search(r"(\w+)\s*$", code[:name_end]).group(1)
    m = re.search(r"\bconst\s+(?:int|long)\s+%s\s*=\s*([^;]*);" % re.escape(name), code)
    return (m.start(1), m.end(1)) if m else None


def mutants_of(path, text):
    """(class, where, what, the mutated text) for every rule that applies."""
    code = masked(text)

    def where(offset):
        return "%s:%d" % (path, text.count("\n", 0, offset) + 1)

    def replaced(start, end, new):
        return text[:start] + new + text[end:]

    # Statements, each with the span of its own text.
    for m in re.finditer(r"(?m)^([ \t]*)([^\s;{}][^;{}]*?\([^;{}]*\);)", code):
        statement = m.group(2)
        # Not a declaration (with its initial value), nor a return.
        if re.match(r"(return|if|for|while|const|static)\b", statement) or \
                re.match(r"[\w:<>*& ]+\b\w+\s*=[^=]", statement) or \
                re.match(r"[\w:<>]+\s*[*&]?\s+\w+\s*\(", statement):
            continue
        yield "call removed", where(m.start(2)), "delete `%s`" % " ".join(
            text[m.start(2):m.end(2)].split()), replaced(m.start(2), m.end(2), "")

    for m in re.finditer(r"\bif\s*\(", code):
        spans = arguments(code, m.end() - 1)
        start, end = spans[0]
        condition = text[start:end]
        yield "condition negated", where(m.start()), "negate `if (%s)`" % condition, \
            replaced(start, end, "!(" + condition + ")")

    relations = ["==", "!=", "<=", ">=", "<", ">"]
    for m in re.finditer(r"(?<![<>=!-])(==|!=|<=|>=|<|>)(?![<>=])", code):
        op = m.group(1)
        # Not a template's brackets, an include or a stream's <<.
        before = code[:m.start()].rstrip()
        if op in "<>" and (re.search(r"\b(wx\w+|static_cast|reinterpret_cast|dynamic_cast|"
                                     r"template|std::\w+)\s*$", before)
                           or re.match(r"\s*\w+\s*>", code[m.end():])
                           or op == ">" and before.endswith("-")):
            continue
        context = " ".join(text[m.start() - 30:m.end() + 20].split())
        for other in relations:
            if other != op:
                yield "relation replaced", where(m.start()), "`%s` for `%s` in `%s`" % (
                    other, op, context), replaced(m.start(), m.end(), other)
        # Compared with a number: the boundary moved by one as well.
        number = re.match(r"\s*(-?\d+)(?![\w.])", code[m.end():])
        if number:
            value = int(number.group(1))
            start, end = m.end() + number.start(1), m.end() + number.end(1)
            for other in relations:
                for moved in (value - 1, value + 1):
                    yield "relation replaced", where(m.start()), \
                        "`%s %d` for `%s %d` in `%s`" % (other, moved, op, value, context), \
                        replaced(m.start(), end, other + text[m.end():start] + str(moved))

    for m in re.finditer(r"&&|\|\|", code):
        other = "||" if m.group(0) == "&&" else "&&"
        yield "logic replaced", where(m.start()), "`%s` for `%s`" % (other, m.group(0)), \
            replaced(m.start(), m.end(), other)

    for m in re.finditer(r"([\w>.-]*\w\(\))\s*\?", code):
        yield "ternary swapped", where(m.start()), "negate `%s ?`" % m.group(1), \
            replaced(m.start(1), m.start(1), "!")

    for m in re.finditer(r"(?<![\w.])(-?\d+)(?![\w.])", code):
        number = int(m.group(1))
        for other in sorted({0, 1, -1, number + 1, number - 1} - {number}):
            yield "constant replaced", where(m.start()), "%d for %d" % (other, number), \
                replaced(m.start(), m.end(), str(other))

    for m in re.finditer(r"\b(true|false)\b", code):
        other = "false" if m.group(1) == "true" else "true"
        yield "boolean replaced", where(m.start()), "`%s` for `%s`" % (other, m.group(1)), \
            replaced(m.start(), m.end(), other)

    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', text):
        if code[m.start()] == '"' and code[m.end() - 1] == '"' and \
                not code[:m.start()].rstrip().endswith("#include"):
            yield "text changed", where(m.start()), "text \"%s\" changed" % m.group(1), \
                replaced(m.end(1), m.end(1), "x")

    # Styles: every call that makes a window (or a box) of a documented
    # kind, at its style argument; and every other mask of flags.
    styled = set()
    for call, (index, page) in STYLED_CALLS.items():
        for m in re.finditer(r"\b%s\s*\(" % re.escape(call).replace(r"\ ", r"\s+"), code):
            spans = arguments(code, m.end() - 1)
            if len(spans) <= index:
                continue
            start, end = stripped_span(text, spans[index])
            styled.add((start, end))
            flags = flags_of(text[start:end])
            if flags is None:
                continue
            kind = call.split()[-1]
            for flag in flags:
                kept = [f for f in flags if f != flag]
                yield "flag dropped", where(start), "%s's style without %s" % (kind, flag), \
                    replaced(start, end, " | ".join(kept) or "0")
            for flag in documented_styles(page):
                if flag not in flags and not combination_parts(flag):
                    yield "flag added", where(start), "%s's style with %s" % (kind, flag), \
                        replaced(start, end, " | ".join(flags + [flag]))
    for m in re.finditer(r"wx[A-Z_0-9]+(\s*\|\s*wx[A-Z_0-9]+)+", code):
        if (m.start(), m.end()) in styled:
            continue
        flags = flags_of(m.group(0))
        for flag in flags:
            kept = [f for f in flags if f != flag]
            yield "flag dropped", where(m.start()), "`%s` without %s" % (m.group(0), flag), \
                replaced(m.start(), m.end(), " | ".join(kept))

    for m in re.finditer(r"((?:\w+(?:\(\))?\s*(?:->|\.|::)\s*)*)(\w+)\s*\(", code):
        name = m.group(2)
        substitutes = next((s for rule, s in RESULTS if rule.match(name)), None)
        if not substitutes:
            continue
        spans = arguments(code, m.end() - 1)
        end = spans[-1][1] + 1
        before = code[:m.start()].rstrip()
        after = code[end:].lstrip()
        # Used: not a statement of its own, nor the function's own definition.
        if before.endswith((";", "{", "}")) and after.startswith(";"):
            continue
        if re.search(r"\b(wxString|bool|int|void)\s*$", before):
            continue
        for substitute in substitutes:
            yield "result replaced", where(m.start()), "`%s` for `%s`" % (
                substitute, " ".join(text[m.start():end].split())), \
                replaced(m.start(), end, substitute)


def run(command, cwd, timeout=None):
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout + done.stderr, time.monotonic() - started
    except subprocess.TimeoutExpired as expired:
        return -1, "timed out: %s" % expired, time.monotonic() - started


def built_digest(build, suffix):
    digest = hashlib.sha256()
    for product in ("tollaby", "tests/frame_tests"):
        with open(os.path.join(build, product + suffix), "rb") as built:
            digest.update(built.read())
    return digest.hexdigest()


def failed_tests(output):
    return sorted(set(re.findall(r"^\s*\d+ - (\S+) \(", output, re.M)))


def configure_options(target, checkout):
    """The cmake options of the build for a target, and what the built
    programs' names end with."""
    if target == "linux":
        return [], ""
    toolkit = os.path.join(checkout, "scripts/lib/toolkit.sh")
    if target == "wx30":
        prefix = subprocess.run(["bash", "-c", 'source "$0" && toolkit 3.0 gtk3', toolkit],
                                check=True, capture_output=True, text=True).stdout.strip()
        return ["-DwxWidgets_CONFIG_EXECUTABLE=%s/bin/wx-config" % prefix], ""
    setup = os.path.join(checkout, "scripts/lib/setup.sh")
    prefix = subprocess.run(["bash", "-c", 'source "$0" && source "$1" && '
                             'toolkit 3.2 x86_64-w64-mingw32', setup, toolkit],
                            check=True, capture_output=True, text=True).stdout.strip()
    return ["-DCMAKE_TOOLCHAIN_FILE=%s/cmake/mingw-x86_64.cmake" % checkout,
            "-DTOLLABY_WX_PREFIX=%s" % prefix], ".exe"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("checkout")
    parser.add_argument("--e2e", help="the end-to-end tests run on what the in-process ones"
                        " miss (by default: the X11 groups; the Windows groups on Windows)")
    parser.add_argument("--only", help="only the mutants whose description holds this")
    parser.add_argument("--class", dest="kind", choices=CLASSES, help="only this class")
    parser.add_argument("--numbers", help="only these mutants (M1 is 1), comma-separated")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--target", choices=["linux", "wx30", "windows"], default="linux")
    options = parser.parse_args()
    e2e = options.e2e or (r"^windows\.e2e\." if options.target == "windows" else r"^e2e\.x11\.")
    inprocess = (["-R", r"^frame\."] if options.target == "windows" else ["-L", "inprocess"])

    checkout = os.path.abspath(options.checkout)
    mutants = []
    for source in SOURCES:
        with open(os.path.join(checkout, source), encoding="utf-8") as file:
            original = file.read()
        for kind, where, what, text in mutants_of(source, original):
            mutants.append((len(mutants) + 1, kind, source, where, what, text, original))
    mutants = [m for m in mutants if (not options.only or options.only in m[4])
               and (not options.kind or options.kind == m[1])]
    if options.numbers:
        wanted = {int(n) for n in options.numbers.split(",")}
        mutants = [m for m in mutants if m[0] in wanted]
    if options.list:
        for number, kind, _, where, what, _, _ in mutants:
            print("M%d [%s] %s %s" % (number, kind, where, what))
        return 0

    work = tempfile.mkdtemp(prefix="tollaby-mutants-")
    tree = os.path.join(work, "tollaby")
    shutil.copytree(checkout, tree, ignore=shutil.ignore_patterns("build*", ".git"))
    build = os.path.join(tree, "build")
    extra, suffix = configure_options(options.target, tree)
    # Unoptimised: every mutant is compiled, and that is most of its time.
    status, said, _ = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE="] + extra,
                          tree)
    if status == 0:
        status, said, _ = run(["cmake", "--build", build, "--parallel", str(os.cpu_count())],
                              tree)
    if status != 0:
        print(said, file=sys.stderr)
        return 1
    unchanged = built_digest(build, suffix)
    ctest = ["ctest", "--test-dir", build, "--output-on-failure",
             "--parallel", str(os.cpu_count())]
    status, said, _ = run(ctest + inprocess, tree)
    if status != 0:
        print("the in-process tests fail on the unchanged program:\n" + said, file=sys.stderr)
        return 1

    print("| mutant | class | where | fault | caught by |")
    print("|---|---|---|---|---|")
    survivors = []
    counts = {}
    for number, kind, source, where, what, text, original in mutants:
        path = os.path.join(tree, source)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        try:
            status, said, _ = run(["cmake", "--build", build, "--parallel",
                                   str(os.cpu_count())], tree)
            if status != 0:
                verdict = "does not compile"
            elif built_digest(build, suffix) == unchanged:
                verdict = "builds the same program: nothing changes in this build"
            else:
                status, said, _ = run(ctest + inprocess, tree, timeout=900)
                if status != 0:
                    verdict = "in-process: " + ", ".join(failed_tests(said) or ["(time-out)"])
                else:
                    status, said, _ = run(ctest + ["--no-tests=error", "-R", e2e], tree,
                                          timeout=3600)
                    if "No tests were found" in said:
                        verdict = "not caught in-process; end to end not run"
                    elif status != 0:
                        verdict = "end to end: " + ", ".join(failed_tests(said) or ["(time-out)"])
                    else:
                        verdict = "SURVIVED"
                        survivors.append("M%d [%s] %s %s" % (number, kind, where, what))
        finally:
            with open(path, "w", encoding="utf-8") as file:
                file.write(original)
        counts.setdefault(kind, {})
        stage = verdict.split(":")[0]
        counts[kind][stage] = counts[kind].get(stage, 0) + 1
        print("| M%d | %s | %s | %s | %s |" % (number, kind, where, what.replace("|", "\\|"),
                                               verdict), flush=True)

    print()
    print("%d mutants (%s build)" % (len(mutants), options.target))
    print()
    stages = ["in-process", "end to end", "SURVIVED", "builds the same program",
              "does not compile", "not caught in-process; end to end not run"]
    print("| class | made | " + " | ".join(stages) + " |")
    print("|---|---:|" + "---:|" * len(stages))
    for kind in CLASSES:
        if kind in counts:
            row = counts[kind]
            print("| %s | %d | %s |" % (kind, sum(row.values()),
                                        " | ".join(str(row.get(s, 0)) for s in stages)))
    print()
    print("Survivors:" if survivors else "No survivors.")
    for survivor in survivors:
        print("  " + survivor)
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
