#include <windows.h>

#include "common/text.h"
#include "ui/message_box.h"
#include "ui/messages.h"

int ShowMessageBox(const char *text, unsigned type) {
  WideText wideText(text);
  WideText caption(MessageText(kMsgCaption));
  // On the progress window's thread the box is owned by that window; on any
  // other thread there is no active window and the box has no owner.
  return MessageBoxW(GetActiveWindow(), wideText, caption, type);
}
