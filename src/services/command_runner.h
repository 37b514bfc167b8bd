#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "utils/cancellation.h"

#include <memory>
#include <optional>
#include <variant>

// The failure of a local run: the executable, its arguments and a message (the child's
// standard error, or the system's description when it cannot start).
struct ProcessError {
    QString executable;
    QStringList arguments;
    QString message;
    // "Process failed: <message>\n  Command: <executable> <arguments joined by spaces>"
    QString toString() const;
};

// A run's output was not valid UTF-8.
struct DecodingError {
    QString message;
    QString toString() const { return message; }
};

// A run stopped by cancel().
struct Cancelled {
    QString toString() const { return QStringLiteral("Cancelled"); }
};

using RunFailure = std::variant<ProcessError, DecodingError, Cancelled>;
QString failureText(const RunFailure &failure);

struct RunResult {
    std::optional<QString> output; // set on success
    std::optional<RunFailure> failure;
    bool ok() const { return output.has_value(); }
};

// Runs an executable as a child process without a shell: standard input closed at once,
// standard output and error drained together, both decoded as strict UTF-8.
class CommandRunner {
public:
    // A local command line as executable and arguments: single spaces separate, so runs of
    // spaces give empty arguments; no quoting, no other white space. The first item is the
    // executable; the list is never empty.
    static QStringList splitCommandLine(const QString &commandLine);

    // cancel, when given, kills the child and ends the run with Cancelled.
    QCoro::Task<RunResult> run(QString executable, QStringList arguments,
                               std::shared_ptr<Cancellation> cancel = {}) const;
};
