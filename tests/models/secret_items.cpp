// gio's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "secret_items.h"

#include <QByteArray>
#include <QtDebug>

namespace {

GHashTable *serverQuery(const QByteArray &server)
{
    // The table owns copies of its key and value, which g_free releases when the caller unrefs it.
    GHashTable *query = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(query, g_strdup("server"), g_strdup(server.constData()));
    return query;
}

// An attribute the item lacks gives an empty string.
QString attribute(GHashTable *attributes, const char *name)
{
    return QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(attributes, name)));
}

// Frees the error, so the caller must not touch it afterwards.
QString takeError(GError *error)
{
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

} // namespace

namespace SecretItems {

QMap<QString, QString> list(const QString &server, const QString &schema)
{
    GHashTable *query = serverQuery(server.toUtf8());
    GError *error = nullptr;
    // ALL returns every match rather than the first, UNLOCK opens locked collections, and
    // LOAD_SECRETS fetches the values.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList *items = secret_password_searchv_sync(nullptr, query, flags, nullptr, &error);
    g_hash_table_unref(query);
    QMap<QString, QString> secrets;
    if (error) {
        // A failed search becomes a map entry, so a comparison against the expected items fails
        // and shows the reason.
        secrets.insert(QStringLiteral("<search failed>"), takeError(error));
        return secrets;
    }
    for (GList *node = items; node; node = node->next) {
        auto *item = SECRET_RETRIEVABLE(node->data);
        GHashTable *attributes = secret_retrievable_get_attributes(item);
        // The query matched only on server, so items of other schemas are skipped here.
        if (attribute(attributes, "xdg:schema") == schema) {
            SecretValue *value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
            const QString user = attribute(attributes, "user");
            if (error) {
                secrets.insert(user, QStringLiteral("<unreadable: %1>").arg(takeError(error)));
                // Reset because takeError freed it, and the next retrieve needs a null error to
                // report into.
                error = nullptr;
            } else {
                // Items are keyed by user, so a later item with the same user replaces an earlier
                // one.
                secrets.insert(user, value ? QString::fromUtf8(secret_value_get_text(value)) : QString());
            }
            if (value)
                secret_value_unref(value);
        }
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return secrets;
}

bool store(const QString &schema, const QString &server, const QString &user, const QString &secret)
{
    const QByteArray schemaName = schema.toUtf8();
    // Zero-initialised, so the unset attribute entries have null names and end the list.
    SecretSchema secretSchema{};
    secretSchema.name = schemaName.constData();
    secretSchema.flags = SECRET_SCHEMA_NONE;
    secretSchema.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    secretSchema.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    secretSchema.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError *error = nullptr;
    // Attributes follow as name/value pairs ending in nullptr; each item gets type "plaintext".
    secret_password_store_sync(&secretSchema, SECRET_COLLECTION_DEFAULT, "test item",
                               secret.toUtf8().constData(), nullptr, &error, "user",
                               user.toUtf8().constData(), "server", server.toUtf8().constData(),
                               "type", "plaintext", nullptr);
    if (error) {
        qWarning() << "storing a test item failed:" << takeError(error);
        return false;
    }
    return true;
}

void clear(const QString &server)
{
    GHashTable *query = serverQuery(server.toUtf8());
    GError *error = nullptr;
    // Clears one item a call.
    while (secret_password_clearv_sync(nullptr, query, nullptr, &error)) {
    }
    g_hash_table_unref(query);
    // The loop ends when no item is left or a call fails; only the failure sets error.
    if (error)
        qWarning() << "clearing test items failed:" << takeError(error);
}

} // namespace SecretItems
