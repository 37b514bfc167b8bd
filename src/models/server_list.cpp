#include "models/server_list.h"

#include "utils/file_utils.h"

#include <QPointer>
#include <QSet>
#include <QCoroSignal>

#include <algorithm>
#include <utility>

namespace {

QCoro::Task<SSHConfig::SaveResult> noEntryAt(qsizetype position)
{
    co_return SSHConfig::SaveResult{QStringLiteral("No server at position %1").arg(position), std::nullopt};
}

// Whether two entries keep their secret in one item.
bool sharesItem(const SSHConfig &a, const SSHConfig &b)
{
    return a.usesKeys() == b.usesKeys() && a.credentialKey() == b.credentialKey();
}

} // namespace

ServerList::ServerList(QObject *parent) : QObject(parent) {}

QStringList ServerList::groups() const
{
    QStringList names;
    QSet<QString> seen;
    for (const SSHConfig &config : m_entries) {
        for (const QString &group : config.groups) {
            if (!seen.contains(group)) {
                seen.insert(group);
                names.append(group);
            }
        }
    }
    return names;
}

QList<qsizetype> ServerList::positionsInGroup(const QString &group) const
{
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).groups.contains(group))
            positions.append(i);
    }
    return positions;
}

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
    // What was created meanwhile shares its key with the stored entries only now.
    for (qsizetype i = prepended; i < m_entries.size(); ++i)
        shareSecret(i);
    emit changed();
    emit loaded();
    co_return prepended;
}

QCoro::Task<SSHConfig::SaveResult> ServerList::append(SSHConfig config)
{
    m_entries.append(std::move(config));
    shareSecret(m_entries.size() - 1);
    emit changed();
    return save();
}

QCoro::Task<SSHConfig::SaveResult> ServerList::insert(qsizetype position, SSHConfig config)
{
    position = std::clamp<qsizetype>(position, 0, m_entries.size());
    m_entries.insert(position, config);
    if (!m_loading)
        emit inserted(position, config);
    shareSecret(position);
    emit changed();
    return save();
}

QCoro::Task<SSHConfig::SaveResult> ServerList::replace(qsizetype position, SSHConfig config)
{
    if (position < 0 || position >= m_entries.size())
        return noEntryAt(position);
    const SSHConfig old = m_entries.at(position);
    // A password the store did not give at load time stays stored unless one is typed.
    config.passwordUnread = old.passwordUnread && config.password.isEmpty();
    m_entries[position] = config;
    if (!m_loading)
        emit replaced(position, old, config);
    shareSecret(position);
    emit changed();
    return save();
}

void ServerList::shareSecret(qsizetype position)
{
    const SSHConfig saved = m_entries.at(position);
    if (saved.password.isEmpty()) {
        // Nothing to give: it takes the secret its item keeps for the others, as a load would.
        for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
            if (i != position && sharesItem(m_entries.at(i), saved) && !m_entries.at(i).password.isEmpty()) {
                SSHConfig updated = saved;
                updated.password = m_entries.at(i).password;
                updated.passwordUnread = false;
                m_entries[position] = updated;
                if (!m_loading)
                    emit replaced(position, saved, updated);
                return;
            }
        }
        return;
    }
    QList<qsizetype> others;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const SSHConfig old = m_entries.at(i);
        if (i == position || !sharesItem(old, saved) || old.password == saved.password)
            continue;
        SSHConfig updated = old;
        updated.password = saved.password;
        updated.passwordUnread = false;
        m_entries[i] = updated;
        if (!m_loading)
            emit replaced(i, old, updated);
        // One that had none (or could not read it) shares the item without having held another secret.
        if (!old.password.isEmpty())
            others.append(i);
    }
    if (!others.isEmpty())
        emit secretShared(position, others);
}

QCoro::Task<SSHConfig::SaveResult> ServerList::remove(qsizetype position)
{
    if (position < 0 || position >= m_entries.size())
        return noEntryAt(position);
    const SSHConfig old = m_entries.takeAt(position);
    emit changed();
    if (!m_loading)
        emit removed(position, old);
    return save();
}

QCoro::Task<SSHConfig::SaveResult> ServerList::save()
{
    QPointer<ServerList> self(this);
    // Saving before the stored list has arrived would overwrite it: wait for the merge.
    while (self && m_loading)
        co_await qCoro(this, &ServerList::loaded);
    if (!self)
        co_return SSHConfig::SaveResult{QStringLiteral("The server list is gone"), std::nullopt};
    co_return co_await SSHConfig::save(FileUtils::getSSHConfigFilePath(), m_entries);
}
