#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One program per data folder: the copy that holds the folder's lock file listens on a local
// socket, and a copy started later on the same folder asks it to come to the front instead of
// opening a window of its own. Two copies would each write their whole lists over the other's.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This copy holds the folder (or could not lock it at all and runs unguarded).
        First,
        // A running copy was asked to come to the front; this one should end.
        Raised,
        // A live copy holds the folder but does not answer; this one should end with an error.
        Unreachable,
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder or hands over to the copy that has it. Blocks for at most a few seconds,
    // while a copy that holds the lock is still starting to listen; call before the window opens.
    Outcome start();

    // The local socket's path: in the data folder when it fits in a socket address, else a short
    // name derived from the folder in the runtime (or temporary) directory.
    static QString socketPath(const QString &dataFolder);

signals:
    // Another copy asked this one to come to the front.
    void raiseRequested();

private:
    enum class Answer { Raised, Busy, Nobody };

    Answer _askToRaise(int answerTimeoutMs);
    void _listen();
    void _serve(QLocalSocket *client);
    QString _holderText() const;

    QString m_folder;
    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
