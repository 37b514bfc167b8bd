// Stops a server list save part way, as a crash or a kill would: save_kill_test runs it in the
// test's HOME and session, then checks the file and the Secret Service.
//
//   save_killer seed SCENARIO        the state before the change, as a previous run left it
//   save_killer change SCENARIO N    loads, changes, saves; SIGKILL just before the N-th step of
//                                    the save (printed first); exits 0 when the save had fewer
//   save_killer resave               loads and saves the list again, as the next start would

#include "models/credential_store.h"
#include "models/ssh_config.h"
#include "secret_items.h"
#include "utils/file_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>

#include <csignal>
#include <cstdio>

namespace {

SSHConfig entry(const char *name, const char *host, const char *user, const char *password)
{
    return SSHConfig{QString::fromLatin1(name), QString::fromLatin1(host), QString::fromLatin1(user),
                     QString::fromLatin1(password), 22};
}

const SSHConfig kProd = entry("prod", "db1.example.net", "root", "prod-password");
const SSHConfig kWeb = entry("web", "web1.example.net", "ops", "web-password");

const char *stepName(SSHConfig::SaveStep step)
{
    switch (step) {
    case SSHConfig::SaveStep::storeList: return "storeList";
    case SSHConfig::SaveStep::recordPending: return "recordPending";
    case SSHConfig::SaveStep::storeWrite: return "storeWrite";
    case SSHConfig::SaveStep::rename: return "rename";
    case SSHConfig::SaveStep::storeRemove: return "storeRemove";
    case SSHConfig::SaveStep::recordDone: return "recordDone";
    }
    return "?";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QCoro::Task<int> seed(QString scenario, QString path)
{
    if (scenario == QLatin1String("passphrase moved")) {
        // As the earlier version left it: a key-login entry's passphrase in its password item.
        SSHConfig key = kProd;
        key.login = SSHConfig::Login::keys;
        const bool ok = writeFile(path, R"([{"name":"prod","host":"db1.example.net","username":"root","port":22,"login":"keys"}])")
                        && SecretItems::store(QStringLiteral("org.qt.keychain"), CredentialStore::serviceName(),
                                              key.credentialKey(), QStringLiteral("prod-passphrase"));
        co_return ok ? 0 : 1;
    }
    const QList<SSHConfig> configs{kProd, kWeb};
    const std::optional<QString> error = co_await SSHConfig::saveAll(path, configs);
    co_return error ? 1 : 0;
}

QCoro::Task<int> change(QString scenario, QString path, int killAt)
{
    QList<SSHConfig> configs = co_await SSHConfig::loadAll(path);
    if (scenario == QLatin1String("key change"))
        configs[0].host = QStringLiteral("db2.example.net");
    else if (scenario == QLatin1String("delete"))
        configs.removeFirst();
    else if (scenario == QLatin1String("add"))
        configs.append(entry("new", "new1.example.net", "admin", "new-password"));
    // "passphrase moved": the same list, saved again.

    int reached = 0;
    SSHConfig::setSaveStepHook([killAt, &reached](SSHConfig::SaveStep step, const QString &) {
        if (++reached == killAt) {
            std::printf("%s\n", stepName(step));
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
    });
    const SSHConfig::SaveResult result = co_await SSHConfig::save(path, configs);
    SSHConfig::setSaveStepHook({});
    co_return result.ok() ? 0 : 1;
}

QCoro::Task<int> resave(QString path)
{
    const QList<SSHConfig> configs = co_await SSHConfig::loadAll(path);
    const SSHConfig::SaveResult result = co_await SSHConfig::save(path, configs);
    co_return result.ok() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString path = FileUtils::getSSHConfigFilePath();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("seed") && arguments.size() == 3)
        return QCoro::waitFor(seed(arguments[2], path));
    if (mode == QLatin1String("change") && arguments.size() == 4)
        return QCoro::waitFor(change(arguments[2], path, arguments[3].toInt()));
    if (mode == QLatin1String("resave") && arguments.size() == 2)
        return QCoro::waitFor(resave(path));
    std::fprintf(stderr, "usage: save_killer seed SCENARIO | change SCENARIO N | resave\n");
    return 2;
}
