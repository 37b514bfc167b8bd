#include "utils/host_key_notices.h"

HostKeyNotices *HostKeyNotices::instance()
{
    // Never deleted: an SSH worker may still emit while the program shuts down.
    static HostKeyNotices *const notices = new HostKeyNotices;
    return notices;
}

QString HostKeyNotices::text(const QString &host, const QString &fingerprint)
{
    return QStringLiteral("New host key recorded for %1: %2").arg(host, fingerprint);
}
