"""Seeds for fuzz_payload_archive: full and delta archives and old-file lists."""
import sys

import qnpack_seeds
from extract_support import split_delta

for name, image in qnpack_seeds.installers().items():
    if name.startswith("web"):
        continue
    archive = qnpack_seeds.decoded(image)
    qnpack_seeds.save(sys.argv[1], name, archive)
    if name.startswith("delta"):
        qnpack_seeds.save(sys.argv[1], name + "_list", split_delta(archive)[1])
