"""The layers of src/: every #include "folder/..." line points at the file's
own folder or one the table allows, so nothing reaches up; a portable file
(neither *_win.cpp nor *_win.h) includes no Win32 header and no *_win.h
header, so the host trees build it without <windows.h>.

A layer may be split into rooms (src/payload: the archive format at the
bottom, the delta appliers and the file transaction beside each other on it,
the extraction on top); a room includes its own layer's headers only from
its own room and the rooms its table allows, and every file of such a layer
lies in one of its rooms.

The rooms of tools/qnpack keep to a table of their own in the same way: the
command line on top, the commands' rooms below it, the shared io room at the
bottom; any room may include the installer's src/ layers.

A layer writes only its own process-wide variables: a mutable `extern`
declared in one folder's header is assigned, incremented or has its address
taken only in that folder. The writes that still cross a layer are listed
in CROSSING_WRITES, each with its reason, so that no new one slips in."""
import os
import re
import shutil
import tempfile
import unittest

SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Which folders each folder may include, from the ground up. install and
# web stand side by side: neither includes the other.
ALLOWED = {
    "common": {"common"},
    "payload": {"common", "payload"},
    "report": {"common", "report"},
    "ui": {"common", "report", "ui"},
    "install": {"common", "payload", "report", "ui", "install"},
    "web": {"common", "payload", "report", "ui", "web"},
    "control": {"common", "payload", "report", "ui", "install", "web", "control"},
}

# The layers of src/ that are split into rooms, and which rooms of its own
# layer each room may include (other layers as the layer table says). delta
# and txn stand side by side: neither includes the other.
LAYER_ROOMS = {
    "payload": {
        "format": {"format"},
        "delta": {"format", "delta"},
        "txn": {"format", "txn"},
        "extract": {"format", "delta", "txn", "extract"},
    },
}

# Which rooms of tools/qnpack each room may include. "qnpack" stands for the
# files at the tool's top (main.cpp and the command line), which a room names
# without a folder. release builds on pack, pack on delta; reports stands
# apart from all three. cli holds the kinds of option and the options every
# command takes, from which each command room defines its own.
QNPACK = os.path.join(SOURCE, "tools", "qnpack")
QNPACK_TOP = "qnpack"
QNPACK_ALLOWED = {
    "io": {"io"},
    "cli": {"io", "cli"},
    "delta": {"io", "delta"},
    "reports": {"io", "cli", "reports"},
    "pack": {"io", "cli", "delta", "pack"},
    "release": {"io", "cli", "delta", "pack", "release"},
    QNPACK_TOP: {"io", "cli", "delta", "pack", "release", "reports", QNPACK_TOP},
}

# Headers of the Windows SDK that the sources use or might; a portable file
# includes none of them.
WIN32_HEADERS = {
    "windows.h", "winbase.h", "windef.h", "winnt.h", "winuser.h", "winreg.h", "winerror.h",
    "objbase.h", "objidl.h", "ole2.h", "oleauto.h", "shlobj.h", "shellapi.h", "shlwapi.h",
    "commctrl.h", "wininet.h", "winhttp.h", "wintrust.h", "softpub.h", "wincrypt.h", "sddl.h",
    "netfw.h", "psapi.h", "tlhelp32.h", "aclapi.h", "userenv.h",
}

# Writes to another layer's process-wide variable that remain, by (writing
# folder, variable), each with its reason. None today: what several layers
# fill lives in the run's records, handed down by pointer.
CROSSING_WRITES = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def includes(path):
    """Each #include of the file at path, as (line number, "<" or '"', target)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1), m.group(2)


def is_win_layer(name):
    return name.endswith("_win.cpp") or name.endswith("_win.h")


def is_source(name):
    return name.endswith((".cpp", ".h", ".inc"))


def layer_places(src):
    """(layer, room or None, folder path, found) for every folder of src that
    holds sources: each layer, or each room of a layer split into rooms;
    found lists the folders and files that no table places."""
    places, found = [], []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in ALLOWED:
            found.append(f"{folder}/: a folder the layer table does not know")
            continue
        rooms = LAYER_ROOMS.get(folder)
        if rooms is None:
            places.append((folder, None, path))
            continue
        for name in sorted(os.listdir(path)):
            if os.path.isdir(os.path.join(path, name)):
                if name in rooms:
                    places.append((folder, name, os.path.join(path, name)))
                else:
                    found.append(f"{folder}/{name}/: a room the table of {folder} does not know")
            elif is_source(name):
                found.append(f"{folder}/{name}: a file outside the rooms of {folder}")
    return places, found


def violations(src):
    """Every include of the tree at src that breaks a rule, as
    "folder/file:line: reason" texts (folder/room/file in a layer of rooms)."""
    places, found = layer_places(src)
    for folder, room, path in places:
        allowed = ALLOWED[folder]
        here = folder if room is None else f"{folder}/{room}"
        for name in sorted(os.listdir(path)):
            if not is_source(name):
                continue
            for number, kind, target in includes(os.path.join(path, name)):
                where = f"{here}/{name}:{number}"
                if kind == "<":
                    if target.lower() in WIN32_HEADERS and not is_win_layer(name):
                        found.append(f"{where}: portable file includes <{target}>")
                    continue
                if "/" not in target:
                    continue  # generated (build_config.h) or third-party (LzmaDec.h)
                parts = target.split("/")
                layer = parts[0]
                rooms = LAYER_ROOMS.get(layer)
                if layer not in allowed:
                    found.append(f"{where}: {folder} may not include {target}")
                elif rooms is not None and (len(parts) < 3 or parts[1] not in rooms):
                    found.append(f"{where}: {target} lies in no room of {layer}")
                elif room is not None and layer == folder and parts[1] not in LAYER_ROOMS[folder][room]:
                    found.append(f"{where}: {here} may not include {target}")
                elif is_win_layer(os.path.basename(target)) and not is_win_layer(name):
                    found.append(f"{where}: portable file includes {target}")
    return found


def qnpack_violations(root):
    """Every include of the tool at root that reaches a room its own may not,
    as "room/file:line: reason" texts. Includes of the installer's layers
    (src/) are allowed; other names without a folder are third-party headers
    unless a file of that name lies at the tool's top."""
    found = []
    rooms = [(QNPACK_TOP, root)]
    for folder in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, folder)):
            if folder in QNPACK_ALLOWED and folder != QNPACK_TOP:
                rooms.append((folder, os.path.join(root, folder)))
            else:
                found.append(f"{folder}/: a room the table does not know")
    for room, path in rooms:
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cpp", ".h", ".inc")):
                continue
            for number, kind, target in includes(os.path.join(path, name)):
                if kind == "<":
                    continue
                if "/" in target:
                    target_room = target.split("/", 1)[0]
                    if target_room in ALLOWED:
                        continue  # a layer of the installer
                elif os.path.isfile(os.path.join(root, target)):
                    target_room = QNPACK_TOP
                else:
                    continue  # third-party (LzmaEnc.h)
                where = (name if room == QNPACK_TOP else f"{room}/{name}") + f":{number}"
                if target_room not in QNPACK_ALLOWED[room]:
                    found.append(f"{where}: {room} may not include {target}")
    return found


CODE_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
EXTERN = re.compile(r"\bextern\s+(?!\"C\")([^;(){}=]*?)\b(\w+)\s*(?:\[[^\]]*\])?\s*;")


def blank(text):
    """The text with comments and literals blanked, line breaks kept."""
    return CODE_TEXT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def layer_files(src, suffixes):
    """(layer, file name, code) for every file of each layer, also of its
    rooms (named room/file)."""
    places, _ = layer_places(src)
    for folder, room, path in places:
        for name in sorted(os.listdir(path)):
            if name.endswith(suffixes):
                with open(os.path.join(path, name), encoding="utf-8") as f:
                    yield folder, name if room is None else f"{room}/{name}", blank(f.read())


def mutable_globals(src):
    """{name: folder} of every mutable extern its folder's headers declare;
    `const T x` and `T *const x` are not mutable, `const T *x` is."""
    owners = {}
    for folder, _, code in layer_files(src, (".h",)):
        for m in EXTERN.finditer(code):
            kind = m.group(1).strip()
            constant = kind.endswith("const") or ("const" in kind.split() and not kind.endswith("*"))
            if not constant:
                owners[m.group(2)] = folder
    return owners


def crossing_writes(src):
    """{(folder, name): ["folder/file:line", ...]} for every write to a
    variable of another folder: an assignment (also of a member or an
    element), an increment, or its address taken."""
    owners = mutable_globals(src)
    found = {}
    for folder, name, code in layer_files(src, (".cpp", ".h", ".inc")):
        for variable, owner in owners.items():
            if owner == folder:
                continue
            v = r"(?:qn::)?" + variable + r"\b"
            writes = [r"(?<![\w.>:])" + v + r"(?:\s*(?:\.\w+|\[[^\]]*\]))*\s*(?:[-+*/|&^]?=(?!=)|\+\+|--)",
                      r"(?:\+\+|--)\s*" + v, r"&\s*" + v]
            for pattern in writes:
                for m in re.finditer(pattern, code):
                    line = code.count("\n", 0, m.start()) + 1
                    found.setdefault((folder, variable), []).append(f"{folder}/{name}:{line}")
    return found


def write_tree(src, files):
    """Writes {relative path: text} below src."""
    for path, text in files.items():
        os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(src, path), "w") as f:
            f.write(text + "\n")


class Layers(unittest.TestCase):
    def test_src_keeps_to_the_layers(self):
        self.assertEqual(violations(os.path.join(SOURCE, "src")), [])

    def test_each_kind_of_breach_is_found(self):
        cases = [
            ("install/a.cpp", '#include "control/options.h"', "install may not include control/options.h"),
            ("web/a_win.cpp", '#include "install/install_dir.h"', "web may not include install/install_dir.h"),
            ("report/a.h", '  #  include "ui/messages.h"', "report may not include ui/messages.h"),
            ("payload/txn/a.cpp", "#include <windows.h>", "portable file includes <windows.h>"),
            ("ui/a_host.cpp", "#include <ShlObj.h>", "portable file includes <ShlObj.h>"),
            ("web/a.h", '#include "common/wininet_win.h"', "portable file includes common/wininet_win.h"),
            ("tools/a.cpp", '#include "common/text.h"', "a folder the layer table does not know"),
            ("payload/format/a.h", '#include "payload/txn/system_ops.h"',
             "payload/format may not include payload/txn/system_ops.h"),
            ("payload/delta/a.cpp", '#include "payload/txn/transaction.h"',
             "payload/delta may not include payload/txn/transaction.h"),
            ("payload/txn/a.cpp", '#include "payload/delta/pe_patch.h"',
             "payload/txn may not include payload/delta/pe_patch.h"),
            ("payload/txn/b.h", '#include "payload/extract/extract.h"',
             "payload/txn may not include payload/extract/extract.h"),
            ("payload/extract/a.cpp", '#include "payload/decode.h"', "payload/decode.h lies in no room of payload"),
            ("install/a.cpp", '#include "payload/tables/x.h"', "payload/tables/x.h lies in no room of payload"),
            ("payload/a.cpp", '#include "common/text.h"', "payload/a.cpp: a file outside the rooms of payload"),
            ("payload/tables/a.cpp", '#include "common/text.h"', "a room the table of payload does not know"),
        ]
        for path, line, reason in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as src:
                os.makedirs(os.path.join(src, os.path.dirname(path)))
                with open(os.path.join(src, path), "w") as f:
                    f.write("// x\n" + line + "\n")
                found = violations(src)
                self.assertEqual(len(found), 1, found)
                self.assertIn(reason, found[0])

    def test_a_planted_upward_include_between_payload_rooms_fails_the_real_tree(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            shutil.copytree(os.path.join(SOURCE, "src"), src)
            with open(os.path.join(src, "payload", "format", "planted_upward.h"), "w") as f:
                f.write('// x\n#include "payload/extract/extract.h"\n')
            self.assertEqual(violations(src),
                             ["payload/format/planted_upward.h:2: payload/format may not include payload/extract/extract.h"])

    def test_allowed_includes_pass(self):
        files = {
            "control/a_win.cpp": '#include <windows.h>\n#include "web/web_install.h"\n#include "install/x.h"',
            "payload/txn/a_win.h": '#include "payload/txn/system_ops.h"',
            "payload/format/b.cpp": '#include "LzmaDec.h"\n#include "common/paths.h"',
            "payload/extract/c.cpp": '#include "payload/delta/pe_patch.h"\n#include "payload/txn/transaction.h"\n'
                                     '#include "payload/format/decode.h"\n#include "payload/extract/extract.h"',
            "install/b.cpp": '#include "payload/extract/extract.h"\n#include "payload/format/image_view.h"',
            "ui/a.cpp": '#include "report/number_text.h"\n#include "build_config.h"',
        }
        with tempfile.TemporaryDirectory() as src:
            write_tree(src, files)
            self.assertEqual(violations(src), [])


class QnpackRooms(unittest.TestCase):
    def test_qnpack_keeps_to_its_rooms(self):
        self.assertEqual(qnpack_violations(QNPACK), [])

    def test_an_include_up_or_across_is_found(self):
        cases = [
            ("reports/a.cpp", '#include "delta/delta_diff.h"', "reports may not include delta/delta_diff.h"),
            ("io/a.h", '#include "pack/inspect.h"', "io may not include pack/inspect.h"),
            ("pack/a.cpp", '#include "release/release_index.h"', "pack may not include release/release_index.h"),
            ("delta/a.cpp", '  # include "reports/log_input.h"', "delta may not include reports/log_input.h"),
            ("release/a.cpp", '#include "reports/report_stats.h"', "release may not include reports/report_stats.h"),
            ("io/b.cpp", '#include "options.h"', "io may not include options.h"),
            ("tables/a.cpp", '#include "io/hex_text.h"', "a room the table does not know"),
        ]
        for path, line, reason in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                with open(os.path.join(root, "options.h"), "w") as f:
                    f.write("// the top\n")
                os.makedirs(os.path.join(root, os.path.dirname(path)))
                with open(os.path.join(root, path), "w") as f:
                    f.write("// x\n" + line + "\n")
                found = qnpack_violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(reason, found[0])

    def test_a_planted_upward_include_fails_the_real_tree(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "qnpack")
            shutil.copytree(QNPACK, root)
            with open(os.path.join(root, "io", "planted_upward.h"), "w") as f:
                f.write('#include "release/release_index.h"\n')
            self.assertEqual(qnpack_violations(root),
                             ["io/planted_upward.h:1: io may not include release/release_index.h"])

    def test_allowed_includes_pass(self):
        files = {
            "main.cpp": '#include "options.h"\n#include "reports/reports_command.h"\n#include "release/x.h"',
            "options.h": '#include "io/pack_options.h"',
            "release/a.cpp": '#include "pack/inspect.h"\n#include "delta/x.h"\n#include "payload/format/digest160.h"',
            "reports/a.cpp": '#include "common/exit_code_text.h"\n#include "io/progress.h"',
            "io/a.cpp": '#include "LzmaEnc.h"\n#include "common/text.h"',
        }
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text + "\n")
            self.assertEqual(qnpack_violations(root), [])


class CrossingWrites(unittest.TestCase):
    def test_no_new_write_to_another_layers_global(self):
        found = crossing_writes(os.path.join(SOURCE, "src"))
        new = {key: where for key, where in found.items() if key not in CROSSING_WRITES}
        self.assertEqual(new, {}, "a layer writes another layer's process-wide variable")
        gone = sorted(CROSSING_WRITES - set(found))
        self.assertEqual(gone, [], "no longer written across layers: take them off CROSSING_WRITES")

    def test_each_kind_of_write_is_found(self):
        files = {
            "ui/state.h": "extern bool Flag;\nextern int Counts[4];\nextern const char kName[];\n"
                          "extern const char *Text;\nextern char *const kFixed;\nextern Record Shared;",
            "ui/state.cpp": "bool Flag;\nvoid Own() { Flag = true; Shared.x = 1; }",
            "web/a.cpp": "void A() { Flag = true; }",
            "web/b.cpp": "void B() { if (Flag == true) Counts[2]++; }",
            "web/c.cpp": "void C() { Init(&Shared); Text = \"x\"; }",
            "web/d.cpp": "void D() { Shared.bytes += 3; --Counts[0]; }",
            "web/e.cpp": "// Flag = true;\nvoid E() { bool f = Flag; Use(kName, kFixed, Shared.x == 1, f); }",
        }
        with tempfile.TemporaryDirectory() as src:
            write_tree(src, files)
            self.assertEqual(mutable_globals(src),
                             {"Flag": "ui", "Counts": "ui", "Text": "ui", "Shared": "ui"})
            self.assertEqual(crossing_writes(src), {
                ("web", "Flag"): ["web/a.cpp:1"],
                ("web", "Counts"): ["web/b.cpp:1", "web/d.cpp:1"],
                ("web", "Shared"): ["web/c.cpp:1", "web/d.cpp:1"],
                ("web", "Text"): ["web/c.cpp:1"],
            })


if __name__ == "__main__":
    unittest.main()
