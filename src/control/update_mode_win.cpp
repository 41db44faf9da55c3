#include "control/update_mode.h"

UpdateRunInput UpdateInput;

int RunUpdateMode(const char *const *args, int count) {
  (void)args;
  (void)count;
  return 1;
}
