// One SSH run of `true` against the loopback test sshd: SSHService next to the OpenSSH client
// (through sshpass), each a whole run from TCP connect to the end of the output. Run through
// scripts/run-ssh-benchmark.sh, which starts the sshd and passes its directory in QUORLEN_SSHD_DIR.

#include "services/ssh_service.h"
#include "sshd_test_server.h"
#include "viewmodels/run_dispatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

// Passed to posix_spawn so that sshpass and ssh inherit this process's environment, including the
// HOME that knownHostsFile sets.
extern char **environ;

namespace {

// The fixture's sshd, loaded as the tests load it.
const std::optional<SshdTestServer> &server()
{
    // Loaded once, on the first call, and kept for the whole process. An empty optional means the
    // fixture could not be loaded, and both benchmarks check for that before use. The reason text
    // from load is discarded.
    static const std::optional<SshdTestServer> s = [] {
        QString reason;
        return SshdTestServer::load(qEnvironmentVariable("QUORLEN_SSHD_DIR"), &reason);
    }();
    return s;
}

// Both clients find the server's key already recorded, as on every run after the first.
QString knownHostsFile()
{
    // Static, so the directory and its known_hosts file last until process exit and serve every
    // iteration of both benchmarks.
    static QTemporaryDir home;
    static const QString path = [] {
        const QString path = home.path() + QStringLiteral("/.ssh/known_hosts");
        QDir().mkpath(home.path() + QStringLiteral("/.ssh"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("[127.0.0.1]:" + QByteArray::number(server()->port) + ' ' + server()->hostKey + '\n');
        // Points HOME at the temporary directory so a client looking in ~/.ssh finds this file.
        // This happens only on the first call.
        qputenv("HOME", QFile::encodeName(home.path()));
        return path;
    }();
    return path;
}

void BM_SshServiceTrue(benchmark::State &state)
{
    if (!server()) {
        state.SkipWithError("no test sshd: run scripts/run-ssh-benchmark.sh");
        return;
    }
    // Called only for its side effects: the key is recorded and HOME is set before SSHService
    // first connects.
    knownHostsFile();
    SSHConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server()->port;
    config.username = server()->user;
    config.password = server()->password;
    for (auto _ : state) {
        // A fresh SSHService each iteration, so every timed run includes the TCP connect and the
        // handshake. Any non-empty text is taken as failure and becomes the skip message.
        const QString result =
            textOf(runText::remoteResult(QCoro::waitFor(SSHService(RunDispatcher::targetOf(config)).runCommand(QStringLiteral("true")))));
        if (!result.isEmpty()) {
            state.SkipWithError(result.toStdString().c_str());
            return;
        }
    }
}

void BM_OpenSshClientTrue(benchmark::State &state)
{
    const QString sshpass = QStandardPaths::findExecutable(QStringLiteral("sshpass"));
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (!server() || sshpass.isEmpty() || ssh.isEmpty()) {
        state.SkipWithError("needs the test sshd, sshpass and ssh: run scripts/run-ssh-benchmark.sh");
        return;
    }
    // sshpass reads the password from the fixture's file. With -F /dev/null, no user config
    // applies. Strict checking against the pre-written known_hosts accepts the key without a
    // prompt, and disabling public keys forces password login.
    const std::vector<std::string> args = {
        sshpass.toStdString(), "-f", (server()->dir + QStringLiteral("/password")).toStdString(),
        ssh.toStdString(), "-F", "/dev/null",
        "-o", "UserKnownHostsFile=" + knownHostsFile().toStdString(),
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "StrictHostKeyChecking=yes",
        "-o", "PubkeyAuthentication=no",
        "-o", "PreferredAuthentications=password",
        "-p", std::to_string(server()->port),
        "-l", server()->user.toStdString(),
        "127.0.0.1", "true"};
    // These pointers point into the strings of args, which therefore must outlive the loop. They
    // are built once, outside the timed part.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start sshpass");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Only a normal exit with status 0 from sshpass counts as a successful run.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ssh failed");
            return;
        }
    }
}

// Wall-clock time over 20 runs, repeated three times per benchmark.
BENCHMARK(BM_SshServiceTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_OpenSshClientTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);    // the event loop that QCoro::waitFor runs
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
