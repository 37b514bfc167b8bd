// gio's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "models/credential_store.h"
#include "utils/deadline.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>

namespace {

// QtKeychain's libsecret schema: every item it files carries it as the "xdg:schema" attribute.
constexpr char kQtKeychainSchema[] = "org.qt.keychain";

// Whether the store left the latest wait for it unanswered; any answer clears it.
bool &storeSilent()
{
    static bool silent = false;
    return silent;
}

// A batch of calls to the store, QtKeychain jobs or libsecret calls, and what each one gave,
// by key. Calls that outlive an abandoned wait find the batch gone and touch nothing: QtKeychain
// jobs lose their connection to it and delete themselves, libsecret calls hold a QPointer.
class Batch : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        bool finished = false;
        bool failed = false;
        QString errorText;
        std::optional<QString> secret; // a read that found an item
    };

    Batch() : m_cancellable(g_cancellable_new()) {}
    ~Batch() override
    {
        g_cancellable_cancel(m_cancellable); // whatever libsecret still does is no longer wanted
        g_object_unref(m_cancellable);
    }

    // QtKeychain runs the jobs of the whole program one after another, in the order started.
    void start(QKeychain::Job *job, const QString &key)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        ++m_pending;
        // Also when the batch is gone: a late answer still shows that the store answers again.
        connect(job, &QKeychain::Job::finished, QCoreApplication::instance(), [] { storeSilent() = false; });
        connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job *done) {
            // A key without an item is no failure: a read finds nothing, a removal has nothing to do.
            const bool failed = done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound;
            std::optional<QString> secret;
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done); read && !done->error())
                secret = read->textData();
            finish(key, failed, done->errorString(), secret);
        });
        job->start();
    }

    // Counts a libsecret call that will report through finish().
    GCancellable *expect()
    {
        ++m_pending;
        return m_cancellable;
    }

    void finish(const QString &key, bool failed, const QString &errorText,
                std::optional<QString> secret = std::nullopt)
    {
        Outcome &outcome = m_outcomes[key];
        outcome.finished = true;
        outcome.failed = failed;
        outcome.errorText = errorText;
        outcome.secret = std::move(secret);
        if (--m_pending == 0)
            Q_EMIT allFinished();
    }

    bool isFinished() const { return m_pending == 0; }
    Outcome outcome(const QString &key) const { return m_outcomes.value(key); }

    CredentialStore::Listing found; // what a search found

Q_SIGNALS:
    void allFinished();

private:
    GCancellable *m_cancellable;
    int m_pending = 0;
    QHash<QString, Outcome> m_outcomes;
};

QCoro::Task<> waitUntilFinished(Batch *batch, QDeadlineTimer deadline)
{
    if (!batch->isFinished())
        co_await qCoro(batch, &Batch::allFinished, remainingWait(deadline));
    if (!batch->isFinished())
        storeSilent() = true;
}

QString noAnswerText()
{
    return QStringLiteral("The credential store did not answer in time");
}

// Belongs to one pending libsecret call; its callback always comes (also after a cancel) and
// frees it.
struct CallTag {
    QPointer<Batch> batch;
    QString key;
};

// A libsecret call ended: the store answered, unless the call was only cancelled (its batch gave
// up waiting).
void noteAnswer(const GError *error)
{
    if (!error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        storeSilent() = false;
}

QString takeErrorText(GError *error)
{
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

// The attributes that make an item the program's own. The schema name is spelled out because
// libsecret does not match it when clearing by a schema: an item of another program with the
// same "server" and "user" would go too.
GHashTable *ownAttributes(const QString &key = {})
{
    GHashTable *attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("xdg:schema"), g_strdup(kQtKeychainSchema));
    g_hash_table_insert(attributes, g_strdup("server"), g_strdup(CredentialStore::serviceName().toUtf8().constData()));
    if (!key.isNull())
        g_hash_table_insert(attributes, g_strdup("user"), g_strdup(key.toUtf8().constData()));
    return attributes;
}

void onSearched(GObject *, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<CallTag> tag(static_cast<CallTag *>(data));
    GError *error = nullptr;
    GList *items = secret_password_search_finish(result, &error);
    noteAnswer(error);
    CredentialStore::Listing found;
    for (GList *node = items; node; node = node->next) {
        GHashTable *attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data));
        const auto attribute = [attributes](const char *name) {
            return static_cast<const char *>(g_hash_table_lookup(attributes, name));
        };
        if (attribute("user") && qstrcmp(attribute("xdg:schema"), kQtKeychainSchema) == 0) {
            const QString key = QString::fromUtf8(attribute("user"));
            found.keys << key;
            // Loaded only where the item was unlocked; QtKeychain stores text as "plaintext".
            SecretValue *value = SECRET_IS_ITEM(node->data) ? secret_item_get_secret(SECRET_ITEM(node->data)) : nullptr;
            if (value && qstrcmp(attribute("type"), "plaintext") == 0) {
                if (const char *text = secret_value_get_text(value))
                    found.secrets.insert(key, QString::fromUtf8(text));
            }
            if (value)
                secret_value_unref(value);
        }
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    const QString errorText = error ? takeErrorText(error) : QString();
    if (tag->batch) {
        tag->batch->found = std::move(found);
        tag->batch->finish(tag->key, !errorText.isNull(), errorText);
    }
}

void onCleared(GObject *, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<CallTag> tag(static_cast<CallTag *>(data));
    GError *error = nullptr;
    secret_password_clear_finish(result, &error); // false without an error: nothing to remove
    noteAnswer(error);
    const QString errorText = error ? takeErrorText(error) : QString();
    if (tag->batch)
        tag->batch->finish(tag->key, !errorText.isNull(), errorText);
}

} // namespace

QString CredentialStore::serviceName()
{
    return QStringLiteral("Quorlen");
}

std::chrono::milliseconds CredentialStore::wait(std::chrono::milliseconds usual)
{
    return storeSilent() ? std::min(usual, std::chrono::milliseconds(std::chrono::seconds(2))) : usual;
}

QString CredentialStore::Failures::firstReason(const QStringList &keys) const
{
    for (const QString &key : keys) {
        if (const auto it = byKey.constFind(key); it != byKey.cend())
            return *it;
    }
    return byKey.isEmpty() ? QString() : *byKey.cbegin();
}

QCoro::Task<CredentialStore::Reading> CredentialStore::read(QStringList keys, QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<Batch>();
    for (const QString &key : keys)
        batch->start(new QKeychain::ReadPasswordJob(serviceName()), key);
    co_await waitUntilFinished(batch.get(), deadline);

    Reading reading;
    for (const QString &key : keys) {
        const Batch::Outcome outcome = batch->outcome(key);
        if (outcome.secret)
            reading.secrets.insert(key, *outcome.secret);
        else if (!outcome.finished || outcome.failed)
            reading.unread.insert(key);
    }
    co_return reading;
}

QCoro::Task<CredentialStore::Failures> CredentialStore::write(QList<std::pair<QString, QString>> items,
                                                              QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<Batch>();
    for (const auto &[key, secret] : items) {
        auto *job = new QKeychain::WritePasswordJob(serviceName());
        job->setTextData(secret);
        batch->start(job, key);
    }
    co_await waitUntilFinished(batch.get(), deadline);

    Failures failures;
    for (const auto &item : items) {
        const Batch::Outcome outcome = batch->outcome(item.first);
        if (!outcome.finished)
            failures.byKey.insert(item.first, noAnswerText());
        else if (outcome.failed)
            failures.byKey.insert(item.first, outcome.errorText);
    }
    co_return failures;
}

QCoro::Task<CredentialStore::Failures> CredentialStore::remove(QStringList keys, QDeadlineTimer deadline)
{
    // Through libsecret, not QtKeychain, whose removal would take other programs' items too.
    const auto batch = std::make_unique<Batch>();
    for (const QString &key : keys) {
        GHashTable *attributes = ownAttributes(key);
        secret_password_clearv(nullptr, attributes, batch->expect(), onCleared, new CallTag{batch.get(), key});
        g_hash_table_unref(attributes);
    }
    co_await waitUntilFinished(batch.get(), deadline);

    Failures failures;
    for (const QString &key : keys) {
        const Batch::Outcome outcome = batch->outcome(key);
        if (!outcome.finished)
            failures.byKey.insert(key, noAnswerText());
        else if (outcome.failed)
            failures.byKey.insert(key, outcome.errorText);
    }
    co_return failures;
}

QCoro::Task<CredentialStore::Listing> CredentialStore::list(QDeadlineTimer deadline)
{
    const auto batch = std::make_unique<Batch>();
    GHashTable *attributes = ownAttributes();
    // Without SECRET_SEARCH_UNLOCK, so listing never asks the user to unlock anything.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    secret_password_searchv(nullptr, attributes, flags, batch->expect(), onSearched,
                            new CallTag{batch.get(), QString()});
    g_hash_table_unref(attributes);
    co_await waitUntilFinished(batch.get(), deadline);

    const Batch::Outcome outcome = batch->outcome(QString());
    if (!outcome.finished)
        co_return Listing{{}, {}, noAnswerText()};
    if (outcome.failed)
        co_return Listing{{}, {}, QStringLiteral("The credential store could not list its items: %1").arg(outcome.errorText)};
    co_return std::move(batch->found);
}

#include "credential_store.moc"
