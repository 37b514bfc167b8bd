// gio's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "models/credential_store.h"

#include <QObject>
#include <QPointer>
#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

namespace {

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline.remainingTimeAsDuration());
    return std::clamp(left, milliseconds(0), milliseconds(INT_MAX));
}

// A batch of QtKeychain jobs and what each one gave. The jobs delete themselves when they
// finish; one that outlives an abandoned wait finds its connection to the gone batch cut.
class JobBatch : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        bool finished = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorText;
        QString secret;
    };

    // QtKeychain runs the jobs of the whole program one after another, in the order started.
    void start(QKeychain::Job *job, const QString &key)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        ++m_pending;
        connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job *done) {
            Outcome &outcome = m_outcomes[key];
            outcome.finished = true;
            outcome.error = done->error();
            outcome.errorText = done->errorString();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done); read && !done->error())
                outcome.secret = read->textData();
            if (--m_pending == 0)
                Q_EMIT allFinished();
        });
        job->start();
    }

    bool isFinished() const { return m_pending == 0; }
    Outcome outcome(const QString &key) const { return m_outcomes.value(key); }

Q_SIGNALS:
    void allFinished();

private:
    int m_pending = 0;
    QHash<QString, Outcome> m_outcomes;
};

QCoro::Task<> waitUntilFinished(JobBatch *batch, QDeadlineTimer deadline)
{
    if (!batch->isFinished())
        co_await qCoro(batch, &JobBatch::allFinished, remaining(deadline));
}

QString noAnswerText()
{
    return QStringLiteral("The credential store did not answer in time");
}

// The schema under which QtKeychain files its items in the Secret Service. Matching its name
// keeps other programs' items that happen to carry the same "server" attribute out of the list.
const SecretSchema *qtKeychainSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.qt.keychain";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

class SearchWaiter : public QObject {
    Q_OBJECT
public:
    void deliver(CredentialStore::Listing listing)
    {
        m_listing = std::move(listing);
        m_done = true;
        Q_EMIT finished();
    }
    bool isDone() const { return m_done; }
    CredentialStore::Listing take() { return std::move(m_listing); }

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
    CredentialStore::Listing m_listing;
};

// Belongs to the pending search; its callback always comes (also after a cancel) and frees it.
struct SearchCall {
    QPointer<SearchWaiter> waiter;
};

void onSearchFinished(GObject *, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<SearchCall> call(static_cast<SearchCall *>(data));
    GError *error = nullptr;
    GList *items = secret_password_search_finish(result, &error);
    CredentialStore::Listing listing;
    if (error) {
        listing.error = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    for (GList *node = items; node; node = node->next) {
        GHashTable *attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data));
        if (const auto *user = static_cast<const char *>(g_hash_table_lookup(attributes, "user")))
            listing.keys << QString::fromUtf8(user);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    if (call->waiter)
        call->waiter->deliver(std::move(listing));
}

} // namespace

QString CredentialStore::serviceName()
{
    return QStringLiteral("Quorlen");
}

QCoro::Task<QHash<QString, QString>> CredentialStore::read(QStringList keys, QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<JobBatch>();
    for (const QString &key : keys)
        batch->start(new QKeychain::ReadPasswordJob(serviceName()), key);
    co_await waitUntilFinished(batch.get(), deadline);

    QHash<QString, QString> secrets;
    for (const QString &key : keys) {
        const JobBatch::Outcome outcome = batch->outcome(key);
        if (outcome.finished && outcome.error == QKeychain::NoError)
            secrets.insert(key, outcome.secret);
    }
    co_return secrets;
}

QCoro::Task<std::optional<QString>> CredentialStore::write(QList<std::pair<QString, QString>> items,
                                                           QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<JobBatch>();
    for (const auto &[key, secret] : items) {
        auto *job = new QKeychain::WritePasswordJob(serviceName());
        job->setTextData(secret);
        batch->start(job, key);
    }
    co_await waitUntilFinished(batch.get(), deadline);

    for (const auto &item : items) {
        const JobBatch::Outcome outcome = batch->outcome(item.first);
        if (!outcome.finished)
            co_return noAnswerText();
        if (outcome.error != QKeychain::NoError)
            co_return QStringLiteral("The credential store refused the password for %1: %2")
                .arg(item.first, outcome.errorText);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CredentialStore::remove(QStringList keys, QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<JobBatch>();
    for (const QString &key : keys)
        batch->start(new QKeychain::DeletePasswordJob(serviceName()), key);
    co_await waitUntilFinished(batch.get(), deadline);

    for (const QString &key : keys) {
        const JobBatch::Outcome outcome = batch->outcome(key);
        if (!outcome.finished)
            co_return noAnswerText();
        if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
            co_return QStringLiteral("The credential store could not remove the password for %1: %2")
                .arg(key, outcome.errorText);
    }
    co_return std::nullopt;
}

QCoro::Task<CredentialStore::Listing> CredentialStore::listKeys(QDeadlineTimer deadline)
{
    const auto waiter = std::make_unique<SearchWaiter>();
    GCancellable *cancellable = g_cancellable_new();
    const QByteArray service = serviceName().toUtf8();
    // Without SECRET_SEARCH_UNLOCK: listing reads attributes only and never asks to unlock.
    secret_password_search(qtKeychainSchema(), SECRET_SEARCH_ALL, cancellable, onSearchFinished,
                           new SearchCall{waiter.get()}, "server", service.constData(), nullptr);
    if (!waiter->isDone())
        co_await qCoro(waiter.get(), &SearchWaiter::finished, remaining(deadline));
    if (!waiter->isDone())
        g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);

    if (!waiter->isDone())
        co_return Listing{{}, noAnswerText()};
    Listing listing = waiter->take();
    if (listing.error)
        listing.error = QStringLiteral("The credential store could not list its items: %1").arg(*listing.error);
    co_return listing;
}

#include "credential_store.moc"
