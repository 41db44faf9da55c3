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
  release tool's exit code);
- in comments, a code listed as a number: comments name the codes, the
  LZMA SDK's way (`Returns: kResultSuccess or kResultOutOfMemory`). A list
  of two or more decimals ("0, 11 or 13", "0 or 18", "0; 10 ...; 12 ...")
  is one of codes when it starts with 0 (success, the way such lists
  begin) or stands in a comment that speaks of results ("result codes",
  "fails with"); so is every code value after "Returns:", "Results:" or
  "Result codes:". A list followed by a unit ("4 or 8 bytes", "3 or
  more") is not.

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

# Comments list result codes by name: a list of two or more decimals in a
# comment ("0, 11 or 13", "0 or 18", "0; 10 ...; 12 ...") that holds a code is
# one of numbers when it starts with 0 (success, the way such lists begin) or
# stands in a comment that speaks of results ("Returns:", "result codes",
# "fails with"); so is any code after "Returns:", "Results:" or "Result codes:".
CODES = result_codes.read_codes()
CODE_VALUES = {value for value in CODES.values() if 0 < value < CODES["kResultUpdateBase"]}
LISTED = r"(?<![\w.$+\-])(\d+)(?![\w%]|\.\d)"
EXPLAINED = r"(?:\s*\([^()\n]*\))?"  # "11 (no memory)"
LIST_SEPARATOR = r"(?:\s*[,;]\s*(?:or\s+|and\s+)?|\s+or\s+|\s+and\s+|\s*\u2013\s*)"
NUMBER_LIST = re.compile(LISTED + EXPLAINED + "(?:" + LIST_SEPARATOR + LISTED + EXPLAINED + ")+")
RESULT_WORDS = re.compile(r"\b(?:results?|returns?|codes?|fail\w*|gives|ends with)\b", re.I)
RESULTS_HEADER = re.compile(r"\b(?:Returns|Results|Result codes)\s*:")
NO_CODE_AFTER = re.compile(r"\s*(?:bytes?\b|or more\b|or later\b|[KM]iB\b|ms\b|%)")
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def comment_blocks(text):
    """(offset, text) of every comment, a run of // lines one after the other
    taken as one."""
    blocks = []
    for m in COMMENT.finditer(text):
        if not m.group(0).startswith("/"):
            continue  # a literal
        between = text[blocks[-1][0] + len(blocks[-1][1]):m.start()] if blocks else None
        if between is not None and m.group(0).startswith("//") and blocks[-1][1].startswith("//") and \
                re.fullmatch(r"[ \t]*\n[ \t]*", between):
            blocks[-1] = (blocks[-1][0], text[blocks[-1][0]:m.end()])
        else:
            blocks.append((m.start(), m.group(0)))
    return blocks


def codes_listed_in_comments(text):
    """(offset, number) for every result code that a comment lists as a number."""
    found = set()
    for start, block in comment_blocks(text):
        speaks_of_results = RESULT_WORDS.search(block) is not None
        for m in NUMBER_LIST.finditer(block):
            if NO_CODE_AFTER.match(block, m.end()):
                continue
            numbers = [(start + m.start() + n.start(1), int(n.group(1))) for n in re.finditer(LISTED + EXPLAINED, m.group(0))]
            if numbers[0][1] == 0 or speaks_of_results:
                found.update((at, number) for at, number in numbers if number in CODE_VALUES)
        header = RESULTS_HEADER.search(block)
        if header:
            after = header.end()
            for n in re.finditer(LISTED, block[after:]):
                if int(n.group(1)) in CODE_VALUES and not NO_CODE_AFTER.match(block, after + n.end()):
                    found.add((start + after + n.start(1), int(n.group(1))))
    return sorted(found)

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
    for at, number in codes_listed_in_comments(text):
        found.append((text.count("\n", 0, at) + 1, "code listed as a number in a comment", str(number)))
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
            ("// 0, 18 or 27; 11, 12, 13 or 14 when the journal cannot be written.",
             ["11", "12", "13", "14", "18", "27"]),
            ("int TxnRollback(InstallTransaction *t);  // 0 or 18", ["18"]),
            ("/* a process stays taken. 0, 11 or 13. */", ["11", "13"]),
            ("// Reads one record; 0, or 7 when malformed or truncated.", ["7"]),
            ("// Result codes: 0, 1 (truncated), 2 (digest), 11 (memory).", ["1", "11", "2"]),
            ("// A body that breaks (50, or 54 for a short body) fails the attempt.", ["50", "54"]),
            ("// Results: 0 the body was written;\n// 19 the user confirmed cancelling", ["19"]),
            ("// Returns:\n//   kResultSuccess\n//   kResultFilesInUse - a file stayed in use", []),
            ("// width 4 or 8, at image offset; Windows 8, or 7 and Vista", []),
            ("// a result of 4 or 8 bytes; 0, 1, 2, 3 or more retries; a 200 or 416 answer", []),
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
