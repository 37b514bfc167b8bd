#pragma once

#include <QMap>
#include <QString>

// The test's own view of the Secret Service, through libsecret directly rather than through the
// code under test.
namespace SecretItems {

// Secrets by "user" attribute of the items with this "server" attribute and schema name.
QMap<QString, QString> list(const QString &server, const QString &schema = QStringLiteral("org.qt.keychain"));
// Stores an item with "user" and "server" attributes under the schema, as QtKeychain would.
bool store(const QString &schema, const QString &server, const QString &user, const QString &secret);
// Removes every item with this "server" attribute, whatever its schema.
void clear(const QString &server);

} // namespace SecretItems
