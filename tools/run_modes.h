#pragma once

// The run modes of quorlen-table (--run, --server): the command's output comes from the core
// library's run dispatcher, the one the desktop uses. They live in a module that is loaded only
// for these modes, so that reading standard input never pays for loading Qt. Qt-free on this side.

#include <csignal>
#include <string>

struct FetchRequest {
    bool remote = false;     // on the saved server named serverName; else a local child process
    std::string serverName;
    std::string commandLine; // trimmed, not empty
    // A stop signal that the caller's own handler took just before the run's handlers were in
    // place (a watch between ticks), or 0: the run then ends at once as `interrupted` by it.
    const volatile std::sig_atomic_t *stopSignal = nullptr;
};

struct FetchResult {
    enum class Kind {
        output,        // text: the command's output, valid UTF-8
        failed,        // text: the failure's text, as the desktop shows it (the run's outcome says it
                       // failed, not the text)
        unknownServer, // text: the message
        interrupted,   // signal: the signal that stopped the run; text: empty, or the note that
                       // the remote command may still be running, as the desktop shows it
        outOfMemory,   // an allocation failed; no text (making one could fail too)
        unavailable,   // text: why the run modes could not be loaded
    };
    Kind kind = Kind::unavailable;
    std::string text;
    int signal = 0;
};

// Runs the command line and waits for its end. A SIGINT, SIGTERM or SIGHUP (not ignored at the
// start) stops the child or closes the connection, and the result is then `interrupted`; the
// dispositions are back as they were on return.
FetchResult fetchOutput(const FetchRequest &request);

// The module's entry point, looked up by this name.
extern "C" void quorlen_table_fetch(const FetchRequest *request, FetchResult *result);
