#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "services/run_outcome.h"
#include "utils/cancellation.h"

#include <memory>

// Runs an executable as a child process without a shell: standard input closed at once,
// standard output and error drained together, both checked as strict UTF-8. A non-zero exit,
// a start failure or a signal is a process failure whose message is the standard error (or the
// system's reason); the output is then dropped.
class CommandRunner {
public:
    // A local command line as executable and arguments: single spaces separate, so runs of
    // spaces give empty arguments; no quoting, no other white space. The first item is the
    // executable; the list is never empty.
    static QStringList splitCommandLine(const QString &commandLine);

    // cancel, when given, kills the child and ends the run as cancelled.
    QCoro::Task<RunOutcome> run(QString executable, QStringList arguments,
                               std::shared_ptr<Cancellation> cancel = {}) const;
    // A whole command line: split as above, then run. The one way a local run starts, for the
    // desktop's dispatcher and quorlen-table alike.
    QCoro::Task<RunOutcome> runCommandLine(QString commandLine, std::shared_ptr<Cancellation> cancel = {}) const;
};
