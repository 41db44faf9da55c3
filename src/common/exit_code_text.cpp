#include "control/exit_code_text.h"

#include "common/result_codes.h"

namespace {

struct CodeText {
  int first, last;
  const char *text;
};

const CodeText kExitCodes[] = {
    {kResultSuccess, kResultSuccess, "success"},
    {kResultPayloadTruncated, kResultArchiveEntry,
     "installer or payload damaged or incomplete (4: no download address)"},
    {kResultNoPreviousVersion, kResultNoPreviousVersion, "no usable previous version for the delta update"},
    {kResultPathConversion, kResultPathConversion, "converting a path failed"},
    {kResultOutOfMemory, kResultOutOfMemory, "out of memory"},
    {kResultWriteFailed, kResultWriteFailed, "writing a file failed"},
    {kResultCreateFailed, kResultCreateFailed, "creating a file failed"},
    {kResultFileInUse, kResultFileInUse, "a file to replace is in use"},
    {kResultCopyEndedAbnormally, kResultCopyEndedAbnormally, "the elevated update copy failed"},
    {kResultCopyNotStarted, kResultCopyNotStarted, "the elevated update copy was not started"},
    {kResultClientNotStarted, kResultClientNotStarted, "starting the client failed"},
    {kResultFilesInUse, kResultFilesInUse, "files in use"},
    {kResultCancelled, kResultCancelled, "cancelled by the user"},
    {kResultInteractiveRunActive, kResultInteractiveRunActive, "another installer run is active"},
    {kResultUpdateInProgress, kResultUpdateInProgress, "an update is in progress"},
    {kResultSystemTooOld, kResultSystemTooOld, "system older than Windows XP SP2"},
    {kResultElevatedPerUser, kResultElevatedPerUser, "per-user install with an elevated administrator token"},
    {kResultReplaceDeclined, kResultReplaceDeclined, "the user kept the installed client"},
    {kResultClientRunning, kResultClientRunning, "the client is running and was not closed"},
    {kResultInvalidArguments, kResultInvalidArguments, "invalid arguments"},
    {kResultNoConnection, kResultNoConnection, "download failed: no Internet handle or a read failed"},
    {kResultHttpStatus, kResultHttpStatus, "download failed: the server answered other than 200"},
    {kResultAddressNotOpened, kResultAddressNotOpened, "download failed: the address cannot be opened"},
    {kResultInstallerNotStarted, kResultInstallerNotStarted,
     "starting the downloaded installer failed (also: its signature did not verify)"},
    {kResultBadBody, kResultBadBody, "download failed: bad or incomplete body"},
    {kResultDownloadedInstallerFailed, kResultDownloadedInstallerFailed,
     "the downloaded installer ended with a nonzero exit code"},
    {kResultUpdateBase, kResultUpdateLast, "elevated update copy or update-on-top run (1000 + code)"},
};

}  // namespace

const char *ExitCodeMeaning(int64_t code) {
  for (const CodeText &c : kExitCodes)
    if (code >= c.first && code <= c.last) return c.text;
  return "not an exit code of the installer";
}
