#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// Asks the user for the passphrase of an encrypted key when a key-login run needs it. The window
// implements it; a program without one (quorlen-table) runs with the stored passphrase alone.
class PassphrasePrompt {
public:
    struct Answer {
        QString passphrase;
        // Keep it in the Secret Service for the server, as a password is kept.
        bool keep = false;
    };
    virtual ~PassphrasePrompt() = default;
    // None when the user declined.
    virtual QCoro::Task<std::optional<Answer>> askPassphrase(QString serverName, QString keyFile) = 0;
};
