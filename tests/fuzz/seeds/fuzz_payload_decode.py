"""Seeds for fuzz_payload_decode: qnpack's payload bodies without their digest."""
import sys

import qnpack_seeds

for name, image in qnpack_seeds.installers().items():
    qnpack_seeds.save(sys.argv[1], name, qnpack_seeds.body(image)[20:])
