"""Seeds for fuzz_address_list: the address lists of qnpack's web installers."""
import sys

import qnpack_seeds

for name, image in qnpack_seeds.installers().items():
    if name.startswith("web"):
        qnpack_seeds.save(sys.argv[1], name, qnpack_seeds.decoded(image))
