"""Result codes are named, never written as numbers: src/common/result_codes.h
defines the installer's codes and tools/qnpack/io/exit_codes.h the release
tool's; every other file of src/ and tools/ uses the names. The check reads
the sources with comments and string literals blanked and reports:

- `return N;` with a decimal N other than 0 and 1 (a code; a count or a size
  that is returned bare is named as well);
- `return C ? 0 : N;` and `? N : 0` with a decimal N other than 0, and
  `return C ? N : M;` with both from 2 to 99 (a code chosen by a condition);
- `result`, `code` or `exitCode` assigned or compared with a decimal N
  other than 0 (`result = 13;`, `result != 51`);
- `case N:` with a decimal N other than 0 (a switch over codes);
- a decimal N other than 0 and 1 as the last argument of `Fail(...)` (the
  release tool's exit code).

0 (success), 1 in a `return` (true-like answers of counting and probing
helpers), hexadecimal numbers (bit patterns, system error values) and
numbers inside other expressions (sizes, times, `retry < 10 ? 100 : 1000`)
are not result codes and pass.

The Python tests compare exit codes by name too (`R.kResultFilesInUse`, the
release tool's `Q.kQnpackUsage`): an exit code (`code`, `returncode`,
`exitCode`, `.wait(...)`) compared with a decimal other than 0, by `==`,
`!=`, `assertEqual` or `assertNotEqual`, is reported."""
import os
import re
import sys
import unittest

SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
import result_codes  # noqa: E402

DEFINITIONS = {os.path.join("src", "common", "result_codes.h"), os.path.join("tools", "qnpack", "io", "exit_codes.h")}
CHECKED_DIRS = ("src", "tools")
SUFFIXES = (".cpp", ".h", ".inc")

NUMBER = r"(?<![\w.])(\d+)(?![\w.])"
CODE = r"(?<![\w.])([2-9]|[1-9]\d)(?![\w.])"  # a number in the codes' range below 1000
RULES = [
    ("return of a bare code", re.compile(r"\breturn\s+" + NUMBER + r"\s*;"), {0, 1}),
    ("code chosen by a condition", re.compile(r"\?\s*0\s*:\s*" + NUMBER + r"\s*;"), {0, 1}),
    ("code chosen by a condition", re.compile(r"\?\s*" + NUMBER + r"\s*:\s*0\s*;"), {0, 1}),
    ("code chosen by a condition", re.compile(r"\breturn\b[^;]*\?\s*" + CODE + r"\s*:\s*" + CODE + r"\s*;"), set()),
    ("code assigned or compared", re.compile(r"\b(?:result|code|exitCode)\s*(?:=|==|!=)\s*" + NUMBER), {0}),
    ("case of a bare code", re.compile(r"\bcase\s+" + NUMBER + r"\s*:"), {0}),
    ("exit code of the release tool", re.compile(r"\bFail\([^;]*,\s*" + NUMBER + r"\s*\)"), {0, 1}),
]

EXIT = r"(?:\b(?:code|returncode|exit_code|exitCode)\b|\.wait\([^()]*\))"
PYTHON_RULES = [
    re.compile(r"\bassert(?:Not)?Equal\(\s*[^,()]*(?:\([^()]*\))?[^,()]*?" + EXIT + r"\s*,\s*" + NUMBER + r"\s*[,)]"),
    re.compile(r"\bassert(?:Not)?Equal\(\s*" + NUMBER + r"\s*,[^,()]*" + EXIT),
    re.compile(EXIT + r"\s*(?:==|!=)\s*" + NUMBER),
]

CODE_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank(text):
    """The text with comments and string and character literals replaced by
    spaces, line breaks kept so that line numbers stay."""
    return CODE_TEXT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


PYTHON_TEXT = re.compile(r'#[^\n]*|"""(?:.|\n)*?"""|\'\'\'(?:.|\n)*?\'\'\'|[rbfu]*"(?:\\.|[^"\\\n])*"'
                         r"|[rbfu]*'(?:\\.|[^'\\\n])*'", re.I)


def blank_python(text):
    """The Python text with comments and string literals replaced by spaces."""
    return PYTHON_TEXT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def bare_exit_codes_in_python(text):
    """(line, number) for every exit code compared with a bare number."""
    code = blank_python(text)
    found = []
    for pattern in PYTHON_RULES:
        for m in pattern.finditer(code):
            if int(m.group(1)) != 0:
                found.append((code.count("\n", 0, m.start()) + 1, m.group(1)))
    return sorted(found)


def python_tests():
    for folder, _, names in os.walk(os.path.join(SOURCE, "tests")):
        for name in sorted(names):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, SOURCE), path


def bare_codes(text):
    """(line, rule, number) for every bare code in one source text."""
    found = []
    code = blank(text)
    for name, pattern, allowed in RULES:
        for m in pattern.finditer(code):
            for number in m.groups():
                if int(number) not in allowed:
                    found.append((code.count("\n", 0, m.start()) + 1, name, number))
    return sorted(found)


def checked_files():
    for top in CHECKED_DIRS:
        for folder, _, names in os.walk(os.path.join(SOURCE, top)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, SOURCE)
                if name.endswith(SUFFIXES) and relative not in DEFINITIONS:
                    yield relative, path


class BareResultCodes(unittest.TestCase):
    def test_the_check_finds_bare_codes_and_passes_the_rest(self):
        cases = [
            ("if (!path) return 11;", ["11"]),
            ("return exitCode == 0 ? 0 : 55;", ["55"]),
            ("return ok ? 13 : 0;", ["13"]),
            ("return busy ? 14 : 13;", ["13", "14"]),
            ("return n == 0 ? 1 : 2; return retry < 10 ? 100 : 1000;", []),
            ("result = 53;", ["53"]),
            ("if (result != 51 && result != 52) {", ["51", "52"]),
            ("case 17:", ["17"]),
            ("return Fail(error, 2);", ["2"]),
            ("return 0; return 1; return -1; return true;", []),
            ("return kResultOutOfMemory; result = kResultCancelled;", []),
            ("// return 13; ends the run\nconst char *t = \"return 13;\";", []),
            ("/* result = 19;\n */ int x = retry < 10 ? 100 : 1000;", []),
            ("return 0x80004005; case 0x10:", []),
            ("char name[16]; files->sleepMs(1000); return 3 * n;", []),
        ]
        for text, numbers in cases:
            with self.subTest(text=text):
                self.assertEqual([n for _, _, n in bare_codes(text)], numbers)

    def test_no_bare_result_code_in_src_and_tools(self):
        problems = []
        for relative, path in checked_files():
            with open(path, encoding="utf-8") as f:
                for line, rule, number in bare_codes(f.read()):
                    problems.append("%s:%d: %s (%s); name it in %s" %
                                    (relative, line, rule, number, "result_codes.h or exit_codes.h"))
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_check_finds_bare_exit_codes_in_python_tests(self):
        cases = [
            ("self.assertEqual(result.code, 8, result)", ["8"]),
            ("self.assertEqual(p.wait(120), 1000, p.stderr[-2000:])", ["1000"]),
            ("self.assertEqual(run.returncode, 12, err.read())", ["12"]),
            ("self.assertNotEqual(code, 2)", ["2"]),
            ("if result.code != 17:", ["17"]),
            ("self.assertEqual(13, r.code)", ["13"]),
            ("self.assertEqual(r.code, 0, r); assert code == 0, err", []),
            ("self.assertEqual(result.code, R.kResultArchiveEntry, result)", []),
            ("self.assertEqual(p.wait(60), Q.kQnpackUsage)", []),
            ("self.assertEqual(len(lines), 3); self.assertEqual(count, 2)", []),
            ("# self.assertEqual(result.code, 8)\nname = 'code == 5'", []),
        ]
        for text, numbers in cases:
            with self.subTest(text=text):
                self.assertEqual([n for _, n in bare_exit_codes_in_python(text)], numbers)

    def test_no_bare_exit_code_in_python_tests(self):
        problems = []
        for relative, path in python_tests():
            with open(path, encoding="utf-8") as f:
                for line, number in bare_exit_codes_in_python(f.read()):
                    problems.append("%s:%d: exit code compared with %s; use R or Q from result_codes" %
                                    (relative, line, number))
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_python_table_reads_every_code_of_the_header(self):
        with open(result_codes.HEADER) as f:
            declared = re.findall(r"^\s*(?:X\(\s*)?(kResult\w+)\s*[=,]", f.read(), re.M)
        self.assertEqual(sorted(result_codes.read_codes()), sorted(declared))
        self.assertEqual(len(set(result_codes.read_codes().values())), len(declared), "two names of one code")

    def test_each_code_is_defined_once(self):
        definition = re.compile(r"\b(kResult\w+)\s*(?:=|,)\s*\d")
        where = {}
        for relative, path in [(d, os.path.join(SOURCE, d)) for d in DEFINITIONS] + list(checked_files()):
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8") as f:
                for name in definition.findall(blank(f.read())):
                    where.setdefault(name, []).append(relative)
        twice = {name: files for name, files in where.items() if len(files) > 1}
        self.assertEqual(twice, {})


if __name__ == "__main__":
    unittest.main()
