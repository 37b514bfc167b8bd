/*
 * Builds failed outcomes and turns outcomes into the texts the user sees. localFailure and
 * serverFailure choose a wording by failure kind and hand cancelled and remote failures to
 * remoteResult; serverFailure decodes remoteResult's bytes with textOf.
 */
#include "services/run_outcome.h"

#include <QStringDecoder>

RunOutcome RunOutcome::failed(RunFailure kind, QString message, QStringList command)
{
    // Only failure, message and command are set; the streams stay empty and exitStatus stays
    // unset.
    RunOutcome outcome;
    outcome.failure = kind;
    outcome.message = std::move(message);
    outcome.command = std::move(command);
    return outcome;
}

QString textOf(const QByteArray &utf8)
{
    // QString::fromUtf8 would drop a leading byte-order mark; the output is kept exactly.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return QString(decoder(utf8));
}

namespace runText {

namespace {

QString commandText(const QStringList &command)
{
    // The executable, one space, the arguments joined by single spaces: a command without
    // arguments ends in a space.
    const QString executable = command.value(0);
    // ["ls", "-l"] gives "  Command: ls -l"; an empty list gives an empty executable.
    return QStringLiteral("  Command: ") + executable + QLatin1Char(' ') + command.mid(1).join(QLatin1Char(' '));
}

} // namespace

QString localFailure(const RunOutcome &outcome)
{
    switch (outcome.failure) {
    case RunFailure::process:
        return QStringLiteral("Process failed: ") + outcome.message + QLatin1Char('\n') + commandText(outcome.command);
    case RunFailure::decoding:
        return outcome.message + QLatin1Char('\n') + commandText(outcome.command);
    case RunFailure::cancelled:
        // Goes through remoteResult so that a local cancel reads the same as a remote one.
        return QString::fromUtf8(remoteResult(outcome));
    default:
        // Every other kind, memory and notConfigured among them, is the message alone.
        return outcome.message;
    }
}

std::optional<QString> serverFailure(const RunOutcome &outcome)
{
    switch (outcome.failure) {
    case RunFailure::none:
        // A run that sent no exit status counts as status 0.
        if (outcome.exitStatus.value_or(0) != 0)
            return QStringLiteral("Process failed: exit %1").arg(*outcome.exitStatus);
        return std::nullopt;
    case RunFailure::notConfigured:
    case RunFailure::cancelled:
    case RunFailure::memory:
        // These kinds take the local wording, and cancelled still ends in remoteResult's text.
        return localFailure(outcome);
    default:
        // Every other failure, process and decoding included, becomes the SSH-error prefix and
        // message, decoded back into text.
        return textOf(remoteResult(outcome));
    }
}

QString outOfMemory()
{
    return QStringLiteral("not enough memory");
}

const QString &remoteErrorPrefix()
{
    // Built once on first use, so every caller gets the same object.
    static const QString prefix = QStringLiteral("✗ SSH Error: ");
    return prefix;
}

QByteArray remoteResult(const RunOutcome &outcome)
{
    if (outcome.failure == RunFailure::cancelled) {
        // A remote run's note when the server may not have stopped the command.
        if (!outcome.message.isEmpty())
            return QStringLiteral("Cancelled (%1)").arg(outcome.message).toUtf8();
        return QByteArrayLiteral("Cancelled");
    }
    if (!outcome.ok())
        return (remoteErrorPrefix() + outcome.message).toUtf8();
    // The output alone is returned as the same QByteArray, shared rather than copied.
    if (outcome.standardError.isEmpty())
        return outcome.standardOutput;
    QByteArray text;
    // Reserves room for both streams and the separators so the appends need not reallocate.
    text.reserve(outcome.standardError.size() + outcome.standardOutput.size() + 19);
    text.append("STDERR:\n").append(outcome.standardError).append("\n\nSTDOUT:\n").append(outcome.standardOutput);
    return text;
}

} // namespace runText
