"""Cases skipped because the build under test cannot show them, kept as one
file per case in the wine folder, so that `./run test` can print how many
were skipped and why (a skip inside a passing test module is otherwise
invisible to ctest).

    skips.py reset     forget the records of an earlier run
    skips.py report    print each case with its reason
    skips.py count     print how many cases were skipped
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import trees  # noqa: E402


def folder():
    return os.path.join(trees.wine_dir(), "skips")


def record(case, reason):
    os.makedirs(folder(), exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", case)[-120:]
    with open(os.path.join(folder(), name + ".json"), "w", encoding="utf-8") as f:
        json.dump({"case": case, "reason": reason}, f)


def records():
    try:
        names = sorted(os.listdir(folder()))
    except OSError:
        return []
    out = []
    for name in names:
        try:
            with open(os.path.join(folder(), name), encoding="utf-8") as f:
                out.append(json.load(f))
        except (OSError, ValueError):
            continue
    return out


def reset():
    for name in os.listdir(folder()) if os.path.isdir(folder()) else []:
        os.remove(os.path.join(folder(), name))


def main(argv):
    if argv[1:] == ["reset"]:
        reset()
        return 0
    if argv[1:] == ["report"]:
        for item in records():
            print(f"skipped {item['case']}: {item['reason']}")
        return 0
    if argv[1:] == ["count"]:
        print(len(records()))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
