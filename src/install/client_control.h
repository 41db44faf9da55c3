// Control of the running client and its HTTPS listener, found by their
// top-level window classes, and starting the installed client.
#pragma once

struct RunState;

// The client's main window and the request that makes it quit.
extern const char kClientWindowClass[];  // "QuarnelBetaMainWindow"
const unsigned kClientCloseMessage = 0x8000 + 0x68;  // WM_APP + 0x68
// The listener's window and its quit request.
extern const char kListenerWindowClass[];  // "QuarnelHttpsListener"
const unsigned kListenerCloseMessage = 0x8000 + 1;  // WM_APP + 1

const unsigned kClientReplyWaitMs = 5000;
const unsigned kClientExitWaitMs = 5000;
const unsigned kListenerReplyWaitMs = 1000;

// True when a top-level window of the client's class exists.
bool IsClientRunning();

// Asks the client to quit and waits for it; terminates it when it does not
// reply or does not end in time. Returns at once when no client window
// exists; at most about 15 s otherwise.
void CloseRunningClient();

// Asks the listener to quit (at most 1 s) and terminates its process in any
// case, without waiting for it to end.
void CloseHttpsListener();

// Starts "QuarnelBeta.exe" in the install directory with the run's forwarded
// arguments around the extra words (null: none). True when it was created.
bool LaunchClient(const RunState *state, const char *installDirectory, const char *extraWords);

// Starts the client executable at clientPath with " /UPDATE_ERR <code>"
// between the forwarded arguments. True when it was created.
bool LaunchClientUpdateError(const RunState *state, const char *clientPath, int resultCode);

// The command lines, as new heap strings (null when the allocation fails):
// "QuarnelBeta.exe" head words tail, each piece bringing its own blanks.
char *ClientCommandLine(const char *head, const char *words, const char *tail);
// "QuarnelBeta.exe" head " /UPDATE_ERR <code>" tail.
char *ClientUpdateErrorCommandLine(const char *head, int resultCode, const char *tail);
