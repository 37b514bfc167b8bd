#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/types.h>

class QSocketNotifier;

// One program per data folder: the copy that holds the folder's lock file listens on a local
// socket, and a copy started later on the same folder asks it to come to the front instead of
// opening a window of its own. Two copies would each write their whole lists over the other's.
//
// Both files are 0600 whatever the umask, and each side talks only to a peer of its own user
// (its credentials on the connected socket). A client must send its request within a few
// seconds or it is dropped; a failure to take a connection (out of descriptors) is waited out,
// and the socket stays.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This copy holds the folder (or could not lock it at all and runs unguarded).
        first,
        // A running copy was asked to come to the front; this one should end.
        raised,
        // A live copy holds the folder but does not answer; this one should end with an error.
        unreachable,
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder or hands over to the copy that has it. Blocks for at most a few seconds,
    // while a copy that holds the lock is still starting to listen; call before the window opens.
    Outcome start();

    // Where the local socket lives: in the data folder when it fits in a socket address, else
    // under a short name derived from the folder in the runtime directory, or without one in
    // `privateFolder`, a folder of this user's in the temporary directory.
    struct SocketPlace {
        QString path;
        QString privateFolder; // empty unless the socket lives there
    };
    static SocketPlace socketPlace(const QString &dataFolder);

signals:
    // Another copy asked this one to come to the front.
    void raiseRequested();

private:
    enum class Answer { raised, busy, nobody, stranger };

    bool _tryLock();
    Answer _askToRaise(int answerTimeoutMs);
    void _listen();
    void _accept();
    void _clientEnded();
    QString _holderText() const;

    QString m_folder;
    SocketPlace m_place;
    bool m_socketUsable = true;
    std::optional<uid_t> m_stranger; // the user of a socket whose answer was not believed
    QLockFile m_lock;
    int m_listener = -1;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    QSocketNotifier *m_acceptor = nullptr;
    int m_clients = 0;
    bool m_acceptFailing = false;
};
