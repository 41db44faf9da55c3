// The web install: one attempt to download the full installer named by the
// web installer's payload (or the url option), run it with "/webinstall" and
// the forwarded arguments, wait for it and delete it again.
#pragma once
#include <stdint.h>

struct RunState;

// One complete attempt into the run's install directory (the downloaded
// installer is placed there) with the run's payload, url option and
// forwarded arguments; it closes the run's interactive mutex right before it
// starts the downloaded installer. The install run repeats it while
// AskRetry says so.
// Returns:
//   kResultSuccess - the downloaded installer ran and exited with 0
//   kResultPayloadTruncated, kResultPayloadDigest, kResultPayloadUndecodable,
//   kResultPayloadFormat, kResultOutOfMemory - decoding the payload failed
//   kResultPayloadFormat - no valid address list and no url option
//   kResultPathConversion - the file's path does not convert
//   kResultCreateFailed - no free file name, or the file cannot be created
//   kResultCancelled - cancelled by the user
//   kResultOutOfMemory, kResultNoConnection, kResultHttpStatus,
//   kResultAddressNotOpened, kResultBadBody - the last download failed
//   kResultInstallerNotStarted - the downloaded installer failed its
//     signature check or cannot be started
//   kResultDownloadedInstallerFailed - it exited with another code than 0
// A download that broke and can be continued is kept in the install
// directory for the next call (the user's Retry) instead of being deleted.
int RunWebInstall(RunState *state, const char *installDirectory);

// Deletes the download a failed last call kept; the run calls it once it
// stops calling RunWebInstall.
void EndWebInstall();
