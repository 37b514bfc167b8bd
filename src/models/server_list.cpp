#include "models/server_list.h"

#include "utils/file_utils.h"

#include <QPointer>
#include <QCoroSignal>

#include <utility>

namespace {

QCoro::Task<std::optional<QString>> noEntryAt(qsizetype position)
{
    co_return QStringLiteral("No server at position %1").arg(position);
}

} // namespace

ServerList::ServerList(QObject *parent) : QObject(parent) {}

QCoro::Task<std::optional<qsizetype>> ServerList::load()
{
    // A load that overlaps another keeps what was created meanwhile: none of it is stored yet.
    if (!m_loading) {
        m_entries.clear();
        m_loading = true;
        emit changed();
    }
    const quint64 load = ++m_latestLoad;
    QPointer<ServerList> self(this);
    QList<SSHConfig> stored = co_await SSHConfig::loadAll(FileUtils::getSSHConfigFilePath());
    if (!self || load != m_latestLoad)
        co_return std::nullopt;
    const qsizetype prepended = stored.size();
    stored.append(m_entries);
    m_entries = std::move(stored);
    m_loading = false;
    emit changed();
    emit loaded();
    co_return prepended;
}

QCoro::Task<std::optional<QString>> ServerList::append(SSHConfig config)
{
    m_entries.append(std::move(config));
    emit changed();
    return save();
}

QCoro::Task<std::optional<QString>> ServerList::replace(qsizetype position, SSHConfig config)
{
    if (position < 0 || position >= m_entries.size())
        return noEntryAt(position);
    const SSHConfig old = m_entries.at(position);
    // A password the store did not give at load time stays stored unless one is typed.
    config.passwordUnread = old.passwordUnread && config.password.isEmpty();
    m_entries[position] = config;
    emit changed();
    if (!m_loading)
        emit replaced(position, old, config);
    return save();
}

QCoro::Task<std::optional<QString>> ServerList::remove(qsizetype position)
{
    if (position < 0 || position >= m_entries.size())
        return noEntryAt(position);
    const SSHConfig old = m_entries.takeAt(position);
    emit changed();
    if (!m_loading)
        emit removed(position, old);
    return save();
}

QCoro::Task<std::optional<QString>> ServerList::save()
{
    QPointer<ServerList> self(this);
    // Saving before the stored list has arrived would overwrite it: wait for the merge.
    while (self && m_loading)
        co_await qCoro(this, &ServerList::loaded);
    if (!self)
        co_return QStringLiteral("The server list is gone");
    co_return co_await SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), m_entries);
}
