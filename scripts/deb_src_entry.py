"""Prints a deb822 deb-src stanza for every binary package source of this
machine's own Debian release (the sources whose suites are the release's
codename or its -updates/-security suites), with the same addresses,
components and keyring, so that `apt-get source` uses the mirror the
machine is set up with. Prints nothing when there is none.

    deb_src_entry.py [--next SUITE]

With --next, prints instead a binary ("deb") stanza for SUITE, the next
release, from each source that carries the release's own codename: the
benchmarks fetch a newer package file through it with a private apt
configuration, never the machine's."""
import argparse
import glob
import os
import re


def codename():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key == "VERSION_CODENAME":
                    return value.strip('"')
    except OSError:
        pass
    return ""


def deb822_entries(text):
    for block in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        if "deb" not in fields.get("types", "").split():
            continue
        yield (fields.get("uris", "").split(), fields.get("suites", "").split(),
               fields.get("components", "").split(), fields.get("signed-by", ""))


def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        match = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not match:
            continue
        options = match.group(1) or ""
        signed = re.search(r"signed-by=(\S+?)\s*\]?(\s|$)", options)
        yield ([match.group(2)], [match.group(3)], match.group(4).split(),
               signed.group(1).rstrip("]") if signed else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--next", metavar="SUITE")
    args = parser.parse_args()
    release = codename()
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                entries += one_line_entries(f.read())
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        if os.path.basename(path).startswith("qn-"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            entries += deb822_entries(f.read())
    stanzas = []
    for uris, suites, components, signed_by in entries:
        if args.next:
            suites = [args.next] if release in suites else []
        else:
            suites = [s for s in suites if release and (s == release or s.startswith(release + "-"))]
        if not uris or not suites or not components:
            continue
        stanza = [f"Types: {'deb' if args.next else 'deb-src'}", f"URIs: {' '.join(uris)}", f"Suites: {' '.join(suites)}",
                  f"Components: {' '.join(components)}"]
        if signed_by:
            stanza.append(f"Signed-By: {signed_by}")
        stanzas.append("\n".join(stanza))
    if stanzas:
        print("\n\n".join(stanzas))


if __name__ == "__main__":
    main()
