"""Seeds for fuzz_delta_patch: the GBSDIF42 patches of qnpack's delta installers."""
import sys

import qnpack_seeds
from extract_support import split_delta

for name, image in qnpack_seeds.installers().items():
    if name.startswith("delta"):
        qnpack_seeds.save(sys.argv[1], name, split_delta(qnpack_seeds.decoded(image))[2])
