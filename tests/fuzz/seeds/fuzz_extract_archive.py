"""Seeds for fuzz_extract_archive: the decoded archives of the release tool's
small installers over the old tree they were made from, with no write
failing and with the second write failing."""
import sys

import qnpack_seeds
from extract_support import entries, varint

old, _ = qnpack_seeds.versions()
installed = entries(sorted((name.encode(), data) for name, data in old.items()))

for name, image in qnpack_seeds.installers().items():
    if name.startswith("web"):
        continue
    archive = qnpack_seeds.decoded(image)
    for failing in (0, 2):
        qnpack_seeds.save(sys.argv[1], f"{name}_{failing}", bytes([failing]) + varint(len(installed)) + installed + archive)
