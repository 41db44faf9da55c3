/*
 * Holds the one options record and the ForwardArgsHead and ForwardArgsTail pointers.
 */
#include "common/installer_options.h"

InstallerOptions g_options;
char *ForwardArgsHead;
char *ForwardArgsTail;
