"""The figures in the order they run: full first, since decode and digest
read the installer and the entry sequence it makes; the stub row needs
only the build."""
import figure_decode
import figure_delta
import figure_digest
import figure_full
import figure_release
import figure_stub

ORDER = {
    "full": figure_full.run,
    "decode": figure_decode.run,
    "digest": figure_digest.run,
    "delta": figure_delta.run,
    "release": figure_release.run,
    "stub": figure_stub.run,
}
