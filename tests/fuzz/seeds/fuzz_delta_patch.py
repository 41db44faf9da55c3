"""Seeds for fuzz_delta_patch: the GBSDIF42 patches of qnpack's delta installers."""
import sys

import qnpack_seeds

for name, image in qnpack_seeds.installers().items():
    if name.startswith("delta"):
        qnpack_seeds.save(sys.argv[1], name, qnpack_seeds.old_list_and_patch(qnpack_seeds.decoded(image))[1])
