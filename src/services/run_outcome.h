#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Why a run did not give its output. The runners report the kind; the texts the user sees are
// made from it by the caller.
enum class RunFailure {
    none,
    notConfigured,   // a remote run without a server
    process,         // the child could not start, exited non-zero or was killed
    decoding,        // standard output or error is not valid UTF-8
    memory,          // the output did not fit in memory
    cancelled,       // stopped by its Cancellation
    settings,        // the server entry cannot be used (no host, no user, bad port, no home)
    connection,      // name not resolved, refused, unreachable, handshake timed out, connection lost
    hostKeyMismatch, // the server's key differs from the recorded one; no password was sent
    hostKeyRevoked,  // the server's key is marked @revoked in known_hosts; no password was sent
    hostKey,         // the host key could not be read, checked or recorded
    authentication,  // the password or the keys were rejected, or are not a method the server takes
    passphrase,      // the key the server accepts is encrypted and no passphrase, or a wrong one, was given
    refused,         // the server refused the session channel or the command
};

// What one run of either runner gave. The streams are the bytes as read, checked as UTF-8 once
// the run has ended; QByteArray shares them, so passing an outcome on copies nothing.
struct RunOutcome {
    QByteArray standardOutput;
    QByteArray standardError;
    // The local child's exit code; for a remote run, the status the server sent, if it did.
    std::optional<int> exitStatus;
    RunFailure failure = RunFailure::none;
    // The failure's description: for a process failure the child's standard error (or the
    // system's reason it could not start), for the others a sentence.
    QString message;
    // What was run: the executable and its arguments, or the one remote command line.
    QStringList command;
    // A passphrase failure: the key file that needs the passphrase.
    QString keyFile;

    bool ok() const { return failure == RunFailure::none; }
    static RunOutcome failed(RunFailure kind, QString message, QStringList command = {});
};

// Valid UTF-8 as text, byte for byte (a leading U+FEFF is kept).
QString textOf(const QByteArray &utf8);

// The texts made from an outcome.
namespace runText {

// A local run's failure: "Process failed: <message>\n  Command: <executable> <arguments>", the
// decoding message followed by the same command line, "Cancelled" (with the message in
// parentheses when there is one), or the message.
QString localFailure(const RunOutcome &outcome);

// A remote run's result as the desktop shows it: the standard output alone, or
// "STDERR:\n<error>\n\nSTDOUT:\n<output>" when there is standard error; "✗ SSH Error: " and the
// message on failure; "Cancelled" for a stopped run. The output alone is shared, not copied.
QByteArray remoteResult(const RunOutcome &outcome);

// A server's run within a run over several servers: its failure's text, or none when it gave its
// output. A remote failure is "✗ SSH Error: " and its message, a command that exits with a status
// other than 0 "Process failed: exit N", a stopped run "Cancelled" (as localFailure).
std::optional<QString> serverFailure(const RunOutcome &outcome);

// "not enough memory": the message of a run whose output, or whose rows, did not fit.
QString outOfMemory();

// "✗ SSH Error: ", the start of every remote failure's text.
const QString &remoteErrorPrefix();

} // namespace runText
