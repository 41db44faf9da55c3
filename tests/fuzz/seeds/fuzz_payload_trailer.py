"""Seeds for fuzz_payload_trailer: whole installers made by qnpack."""
import sys

import qnpack_seeds

for name, image in qnpack_seeds.installers().items():
    qnpack_seeds.save(sys.argv[1], name, image)
    qnpack_seeds.save(sys.argv[1], name + "_signed", image + bytes(8) + b"\x30\x82" + bytes(40))
