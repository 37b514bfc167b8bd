#include "viewmodels/command_view_model.h"

#include "models/credential_store.h"
#include "services/parser/aligned_reader.h"
#include "services/parser/text_rules.h"
#include "services/parser_factory.h"
#include "utils/file_utils.h"
#include "utils/utf8.h"
#include "utils/on_work_pool.h"
#include "viewmodels/run_dispatcher.h"

#include <QPointer>

#include <QCoroFuture>

#include <algorithm>
#include <exception>
#include <new>
#include <limits>
#include <string>
#include <utility>

namespace {

using utf8::toStdString;

const QString kErrorMark = QStringLiteral("\n✗ Error: ");

// The title of the first column of a run over several servers.
const std::string kServerColumn = "Server";

// How often a run over several servers shows what its servers have done meanwhile: their rows
// are merged at most this often, so that many servers ending together rebuild the table once.
constexpr std::chrono::milliseconds kServerPublishInterval{100};

// The server entry as a run records it: what was connected to, not how to log in.
std::optional<SSHConfig> withoutPassword(std::optional<SSHConfig> server)
{
    if (server)
        server->password.clear();
    return server;
}

// The rows of the parts that gave rows, in server order, as one table with a first column naming
// each row's server. Runs on a worker thread.
ParsedTable mergedRows(const std::vector<std::shared_ptr<const RunRecord>> &parts)
{
    std::vector<ParsedTable::Source> sources;
    for (const auto &part : parts) {
        if (part->rows && part->server)
            sources.push_back({toStdString(part->server->name), part->rows.get()});
    }
    return ParsedTable::merged(sources, kServerColumn);
}

} // namespace

std::size_t RunRecord::serversDone() const
{
    return std::size_t(std::count_if(parts.begin(), parts.end(), [](const auto &part) { return !part->isRunning(); }));
}

std::size_t RunRecord::serversFailed() const
{
    return std::size_t(std::count_if(parts.begin(), parts.end(), [](const auto &part) { return !part->isRunning() && part->failure; }));
}

// The state of a run over several servers, shared by its lanes and its publishing.
struct CommandViewModel::ServerRun {
    std::shared_ptr<const RunRecord> record; // as last published
    QString commandLine;
    QList<SSHConfig> targets;
    QList<std::optional<qsizetype>> positions;
    std::shared_ptr<Cancellation> cancel;
    ColumnModes::Mode mode = ColumnModes::Mode::standard;
    // The key files whose passphrase dialog the user declined during this run: not asked again.
    std::shared_ptr<QSet<QString>> declinedKeys = std::make_shared<QSet<QString>>();
    // Each server's run as it is now; published with the next publish.
    std::vector<std::shared_ptr<const RunRecord>> parts;
    std::vector<std::size_t> endOrder; // parts in the order they ended
    std::size_t next = 0;              // the next server to start
    bool publishQueued = false;
    bool finished = false;             // the last publish has begun: no other one follows
    std::size_t merged = 0;            // ended parts whose rows and logs are shown
    quint64 merges = 0;                // merges begun
    quint64 shownMerge = 0;            // the merge whose rows are shown
};

CommandViewModel::CommandViewModel(QObject *parent)
    : QObject(parent), m_commandText(new TextModel({}, this)), m_intervalText(new TextModel(QStringLiteral("5"), this)),
      m_servers(new ServerList(this))
{
    connect(m_servers, &ServerList::replaced, this, &CommandViewModel::serverUpdated);
    connect(m_servers, &ServerList::removed, this, &CommandViewModel::serverDeleted);
    connect(m_servers, &ServerList::inserted, this, &CommandViewModel::serverInserted);
}

CommandViewModel::~CommandViewModel()
{
    // Children of runs still in flight would outlive the window otherwise.
    for (const auto &[run, cancel] : m_activeRuns)
        cancel->cancel();
    // Runs waiting for the open dialog's answer get none.
    if (m_openPrompt) {
        m_openPrompt->answer.addResult(std::nullopt);
        m_openPrompt->answer.finish();
    }
}

QString CommandViewModel::commandLine() const
{
    // The white-space set of the text rules (Unicode white space, U+0085 and U+FEFF), which
    // QString::trimmed does not match.
    const std::string text = toStdString(m_commandText->text());
    const std::string_view trimmed = text::trim(text);
    return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}

QCoro::Task<> CommandViewModel::init()
{
    QPointer<CommandViewModel> self(this);
    m_settingsLoading = true;
    CommandHistory loaded = co_await CommandHistory::loadFromPath(FileUtils::getHistoryFilePath());
    if (!self)
        co_return;
    const ColumnModes modes = co_await ColumnModes::loadFromPath(FileUtils::columnModesFilePath());
    if (!self)
        co_return;
    m_columnModes.addMissingFrom(modes); // a choice made while it loaded stands
    const AppSettings settings = co_await AppSettings::loadFromPath(FileUtils::settingsFilePath());
    if (!self)
        co_return;
    m_settings.addMissingFrom(settings); // so does a setting changed meanwhile
    m_settingsLoading = false;
    if (std::exchange(m_settingsChangedWhileLoading, false))
        m_settings.saveToPath(FileUtils::settingsFilePath()); // not waited for; a failure shows nothing
    // Lines recorded while the file was loading go on top of it, as if loading had come first.
    // Their writes replaced the file with them alone, so the merged history is written again.
    const bool recordedWhileLoading = !m_history.history().isEmpty() || !m_history.favorites().isEmpty();
    for (auto line = m_history.history().crbegin(); line != m_history.history().crend(); ++line)
        loaded.addCommand(*line);
    for (const QString &favorite : m_history.favorites()) {
        if (!loaded.isFavorite(favorite))
            loaded.toggleFavorite(favorite);
    }
    m_history = std::move(loaded);
    emit changed();
    if (recordedWhileLoading)
        m_history.saveToPath(FileUtils::getHistoryFilePath()); // not waited for; a failure shows nothing
}

template <typename Change>
std::shared_ptr<const RunRecord> CommandViewModel::publish(std::shared_ptr<const RunRecord> record, Change change)
{
    auto next = std::make_shared<RunRecord>(*record);
    change(*next);
    if (m_latest && m_latest->id == next->id)
        m_latest = next;
    return next;
}

QCoro::Task<> CommandViewModel::executeCommand()
{
    // The command line; an empty one changes nothing.
    const QString line = commandLine();
    if (line.isEmpty())
        co_return;

    // Start: the new record (log text, no rows, running) owns the display; notified before the
    // first wait.
    const bool local = m_isLocal;
    if (!local && (m_group || m_selection.size() > 1)) {
        QList<std::optional<qsizetype>> positions = m_positions;
        QList<SSHConfig> targets = m_selection;
        if (m_group) {
            targets.clear();
            positions.clear();
            const QList<SSHConfig> &entries = m_servers->entries();
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (entries.at(i).groups.contains(*m_group)) {
                    targets.append(entries.at(i));
                    positions.append(m_servers->isLoading() ? std::nullopt : std::optional<qsizetype>(i));
                }
            }
        }
        co_await runOnServers(line, std::move(targets), std::move(positions), m_group.value_or(QString()));
        co_return;
    }
    const std::optional<SSHConfig> server = selectedServer();
    const std::optional<qsizetype> position = selectedPosition();
    std::shared_ptr<const RunRecord> record = beginRun(line);
    const std::shared_ptr<Cancellation> cancel = m_activeRuns.at(record->id);
    QPointer<CommandViewModel> self(this);

    // Output: locally or over SSH.
    const Output output = co_await produceOutput(line, local, server, position, cancel);
    if (!self)
        co_return; // the program closed while it ran
    record = publish(record, [&](RunRecord &r) {
        r.outcome = output.outcome;
        r.output = output.bytes.value_or(QByteArray());
    });
    std::optional<QString> failure;
    if (!output.bytes)
        failure = output.failure;

    // Rows: parsed off this thread.
    if (!failure) {
        const ColumnModes::Mode mode = m_columnModes.modeFor(line);
        Parsed parsed = co_await parseOutput(line, *output.bytes, mode);
        if (!self)
            co_return;
        if (parsed.rows) {
            record = publish(record, [&](RunRecord &r) {
                r.rows = std::move(parsed.rows);
                r.columnMode = mode;
                r.log.append(QByteArrayLiteral("\n>> Original Output\n"));
                r.log.append(r.output);
                r.log.append(QByteArrayLiteral("\n>> Done."));
            });
        } else {
            failure = std::move(parsed.failure);
        }
    }

    if (!failure) {
        // Record the line and write the history file, also when the line was there.
        m_history.addCommand(line);
        failure = co_await m_history.saveToPath(FileUtils::getHistoryFilePath());
        if (!self)
            co_return;
    }

    // The command log.
    if (!failure) {
        failure = co_await FileUtils::appendToLog(line);
        if (!self)
            co_return;
    }

    // A failure from the output to the command log: shown, and logged. A log that cannot take the error entry
    // either is shown too, and the run still ends.
    if (failure) {
        record = publish(record, [&](RunRecord &r) {
            r.failure = failure;
            r.log.append(kErrorMark + *failure);
        });
        const std::optional<QString> logFailure = co_await FileUtils::appendToLog(QStringLiteral("Error: ") + *failure);
        if (!self)
            co_return;
        if (logFailure)
            record = publish(record, [&](RunRecord &r) { r.log.append(kErrorMark + *logFailure); });
    }

    // End: idle again, notify.
    endRun(std::move(record));
}

QCoro::Task<CommandViewModel::Output> CommandViewModel::produceOutput(QString commandLine, bool local,
                                                                      std::optional<SSHConfig> server,
                                                                      std::optional<qsizetype> position,
                                                                      std::shared_ptr<Cancellation> cancel) const
{
    // `this` is used only before the first wait: the view model may be gone when a runner ends.
    RunDispatcher::PassphraseSource passphrase;
    if (!local && server)
        passphrase = passphraseSource(*server, position, std::make_shared<QSet<QString>>());
    const RunOutcome outcome = co_await RunDispatcher::run(m_runner, std::move(commandLine), local, std::move(server), cancel,
                                                           std::move(passphrase), m_handshakeTimeout);
    if (local) {
        if (outcome.ok())
            co_return Output{outcome.standardOutput, {}, outcome};
        co_return Output{std::nullopt, runText::localFailure(outcome), outcome};
    }
    switch (outcome.failure) {
    case RunFailure::notConfigured:
    case RunFailure::cancelled:
    case RunFailure::memory:
        co_return Output{std::nullopt, runText::localFailure(outcome), outcome};
    default:
        // The remote runner's failures are its output here: parsed, shown and recorded.
        co_return Output{runText::remoteResult(outcome), {}, outcome};
    }
}

RunDispatcher::PassphraseSource CommandViewModel::passphraseSource(SSHConfig &server, std::optional<qsizetype> position,
                                                                   std::shared_ptr<QSet<QString>> declined) const
{
    if (!server.usesKeys())
        return {};
    if (server.password.isEmpty())
        server.password = m_passphrases.value(server.passphraseKey());
    return [self = QPointer<CommandViewModel>(const_cast<CommandViewModel *>(this)), server, position,
            declined = std::move(declined)](QString keyFile) {
        return askPassphrase(self, server, position, std::move(keyFile), server.password, declined);
    };
}

QCoro::Task<std::optional<QString>> CommandViewModel::askPassphrase(QPointer<CommandViewModel> self, SSHConfig server,
                                                                   std::optional<qsizetype> position, QString keyFile,
                                                                   QString tried, std::shared_ptr<QSet<QString>> declined)
{
    for (;;) {
        if (!self || !self->m_passphrasePrompt || declined->contains(keyFile))
            co_return std::nullopt;
        // Another server of this run (or of an earlier one) had the same key answered meanwhile.
        if (const auto given = self->m_keyPassphrases.constFind(keyFile); given != self->m_keyPassphrases.cend() && *given != tried) {
            const QString passphrase = *given;
            self->m_passphrases.insert(server.passphraseKey(), passphrase);
            co_return passphrase;
        }
        if (!self->m_openPrompt)
            break;
        // One dialog at a time; the one for the same key answers this question too, a declined
        // one included.
        const std::shared_ptr<OpenPrompt> open = self->m_openPrompt;
        QFuture<std::optional<QString>> future = open->answer.future();
        const std::optional<QString> answer = co_await future;
        if (open->keyFile == keyFile) {
            if (self && answer)
                self->m_passphrases.insert(server.passphraseKey(), *answer);
            else
                declined->insert(keyFile);
            co_return answer;
        }
    }

    const auto open = std::make_shared<OpenPrompt>();
    open->keyFile = keyFile;
    open->answer.start();
    self->m_openPrompt = open;
    const std::optional<PassphrasePrompt::Answer> answer = co_await self->m_passphrasePrompt->askPassphrase(server.name, keyFile);
    if (!self)
        co_return std::nullopt; // the view model's end answered the waiting runs
    self->m_openPrompt.reset();
    std::optional<QString> passphrase;
    if (!answer)
        declined->insert(keyFile);
    if (answer) {
        passphrase = answer->passphrase;
        self->m_passphrases.insert(server.passphraseKey(), answer->passphrase);
        self->m_keyPassphrases.insert(keyFile, answer->passphrase);
        if (answer->keep)
            self->keepPassphrase(server, position, answer->passphrase);
    }
    open->answer.addResult(passphrase);
    open->answer.finish();
    co_return passphrase;
}

void CommandViewModel::keepPassphrase(const SSHConfig &server, std::optional<qsizetype> position, const QString &passphrase)
{
    // Through the server list when it holds the entry, so that its next save keeps the item (and
    // the entries sharing its key take it too); otherwise straight into its passphrase item,
    // where the list's next load finds it.
    const QList<SSHConfig> &entries = m_servers->entries();
    if (position && !m_servers->isLoading() && *position < entries.size()) {
        SSHConfig stored = entries.at(*position);
        SSHConfig withoutSecret = server;
        withoutSecret.password = stored.password;
        withoutSecret.passwordUnread = stored.passwordUnread;
        if (stored == withoutSecret) {
            stored.password = passphrase;
            m_servers->replace(*position, stored); // not waited for; a failed save shows nothing
            return;
        }
    }
    const QDeadlineTimer deadline(CredentialStore::wait(std::chrono::seconds(10)));
    CredentialStore::write({{server.passphraseKey(), passphrase}}, deadline);
}

void CommandViewModel::updateServerRun(ServerRun &run, const std::function<void(RunRecord &)> &change)
{
    run.record = publish(run.record, change);
}

QCoro::Task<> CommandViewModel::runOnServers(QString commandLine, QList<SSHConfig> targets,
                                             QList<std::optional<qsizetype>> positions, QString group)
{
    // Start: every server waiting, nothing in the log yet; notified before the first wait.
    auto run = std::make_shared<ServerRun>();
    run->commandLine = commandLine;
    run->targets = std::move(targets);
    run->positions = std::move(positions);
    run->positions.resize(run->targets.size());
    run->mode = m_columnModes.modeFor(commandLine);
    run->cancel = std::make_shared<Cancellation>();
    auto record = std::make_shared<RunRecord>();
    record->id = m_latest ? m_latest->id + 1 : 1;
    record->commandLine = commandLine;
    record->group = group;
    record->started = QDateTime::currentDateTime();
    for (const SSHConfig &target : std::as_const(run->targets)) {
        auto part = std::make_shared<RunRecord>();
        part->id = record->id;
        part->commandLine = commandLine;
        part->server = withoutPassword(target);
        part->log = LogText((QStringLiteral(">> SSH ") + target.name + QStringLiteral(": ") + commandLine).toUtf8());
        run->parts.push_back(std::move(part));
    }
    record->parts = run->parts;
    record->partLogStart.assign(run->parts.size(), -1);
    m_activeRuns.emplace(record->id, run->cancel);
    m_latest = record;
    run->record = record;
    emit changed();
    QPointer<CommandViewModel> self(this);

    if (run->targets.isEmpty()) {
        const QString failure = QStringLiteral("No server is in the group \"%1\".").arg(group);
        updateServerRun(*run, [&](RunRecord &r) {
            r.failure = failure;
            r.log = LogText((QStringLiteral(">> SSH: ") + commandLine + kErrorMark + failure).toUtf8());
        });
        const std::optional<QString> logFailure = co_await FileUtils::appendToLog(QStringLiteral("Error: ") + failure);
        if (!self)
            co_return;
        if (logFailure)
            updateServerRun(*run, [&](RunRecord &r) { r.log.append(kErrorMark + *logFailure); });
        endRun(run->record);
        co_return;
    }

    // The servers, at most connectionsAtOnce() at a time.
    std::vector<QCoro::Task<>> lanes;
    const std::size_t laneCount = std::min<std::size_t>(std::size_t(connectionsAtOnce()), run->parts.size());
    for (std::size_t i = 0; i < laneCount; ++i)
        lanes.push_back(serverLane(run));
    for (QCoro::Task<> &lane : lanes)
        co_await lane;
    if (!self)
        co_return;

    // The servers a cancel kept from starting: listed as cancelled, and in the command log.
    for (std::size_t i = 0; i < run->parts.size(); ++i) {
        if (run->parts[i]->hasStarted())
            continue;
        auto part = std::make_shared<RunRecord>(*run->parts[i]);
        part->outcome = RunOutcome::failed(RunFailure::cancelled, {}, {commandLine});
        part->failure = runText::localFailure(part->outcome);
        part->started = part->ended = QDateTime::currentDateTime();
        run->parts[i] = part;
        const QString entry = run->targets.at(qsizetype(i)).name + QStringLiteral(": Error: ") + *part->failure;
        co_await FileUtils::appendToLog(entry);
        if (!self)
            co_return;
    }

    co_await publishServers(run, true);
    if (!self)
        co_return;

    if (run->cancel->isCancelled()) {
        updateServerRun(*run, [&](RunRecord &r) {
            r.outcome = RunOutcome::failed(RunFailure::cancelled, {}, {commandLine});
            r.failure = runText::localFailure(r.outcome);
        });
    } else {
        // One history entry for the whole run.
        m_history.addCommand(commandLine);
        std::optional<QString> failure = co_await m_history.saveToPath(FileUtils::getHistoryFilePath());
        if (!self)
            co_return;
        if (failure) {
            updateServerRun(*run, [&](RunRecord &r) {
                r.failure = failure;
                r.log.append(kErrorMark + *failure);
            });
            const std::optional<QString> logFailure = co_await FileUtils::appendToLog(QStringLiteral("Error: ") + *failure);
            if (!self)
                co_return;
            if (logFailure)
                updateServerRun(*run, [&](RunRecord &r) { r.log.append(kErrorMark + *logFailure); });
        }
    }
    endRun(run->record);
}

QCoro::Task<> CommandViewModel::serverLane(std::shared_ptr<ServerRun> run)
{
    QPointer<CommandViewModel> self(this);
    while (run->next < run->parts.size() && !run->cancel->isCancelled()) {
        const std::size_t part = run->next++;
        co_await runOnServer(run, part);
        if (!self)
            co_return;
    }
}

QCoro::Task<> CommandViewModel::runOnServer(std::shared_ptr<ServerRun> run, std::size_t part)
{
    QPointer<CommandViewModel> self(this);
    SSHConfig server = run->targets.at(qsizetype(part));
    const QString name = server.name;
    const QString line = run->commandLine;
    auto record = std::make_shared<RunRecord>(*run->parts[part]);
    record->started = QDateTime::currentDateTime();
    run->parts[part] = record;
    queueServerPublish(run);

    RunDispatcher::PassphraseSource passphrase = passphraseSource(server, run->positions.at(qsizetype(part)), run->declinedKeys);
    const RunOutcome outcome = co_await RunDispatcher::run(m_runner, line, false, std::move(server), run->cancel,
                                                           std::move(passphrase), m_handshakeTimeout);
    if (!self)
        co_return;

    // Only the standard output is read as rows; the log shows the result as a single run does.
    auto done = std::make_shared<RunRecord>(*record);
    done->outcome = outcome;
    std::optional<QString> failure = runText::serverFailure(outcome);
    const bool answered = outcome.failure != RunFailure::cancelled && outcome.failure != RunFailure::memory;
    if (answered) {
        done->log.append(QByteArrayLiteral("\n>> Original Output\n"));
        done->log.append(runText::remoteResult(outcome));
        done->log.append(QByteArrayLiteral("\n>> Done."));
    }
    if (!failure) {
        done->output = outcome.standardOutput;
        Parsed parsed = co_await parseOutput(line, done->output, run->mode);
        if (!self)
            co_return;
        if (parsed.rows) {
            done->rows = std::move(parsed.rows);
            done->columnMode = run->mode;
        } else {
            failure = std::move(parsed.failure);
        }
    }
    // A remote failure is the output shown above; the others get their line.
    if (failure && (!answered || outcome.ok()))
        done->log.append(kErrorMark + *failure);
    done->failure = failure;

    // One line per server: "NAME: COMMAND", or "NAME: Error: " and the failure. (g++ 12 mishandles
    // the temporaries of a conditional inside a co_await: the text is made first.)
    const QString entry = failure ? name + QStringLiteral(": Error: ") + *failure : name + QStringLiteral(": ") + line;
    const std::optional<QString> logFailure = co_await FileUtils::appendToLog(entry);
    if (!self)
        co_return;
    if (logFailure)
        done->log.append(kErrorMark + *logFailure);
    done->ended = QDateTime::currentDateTime();
    run->parts[part] = done;
    run->endOrder.push_back(part);
    queueServerPublish(run);
}

void CommandViewModel::queueServerPublish(const std::shared_ptr<ServerRun> &run)
{
    if (run->publishQueued || run->finished)
        return;
    run->publishQueued = true;
    QTimer::singleShot(kServerPublishInterval, this, [this, run] {
        run->publishQueued = false;
        publishServers(run, false); // not waited for
    });
}

QCoro::Task<> CommandViewModel::publishServers(std::shared_ptr<ServerRun> run, bool final)
{
    if (run->finished)
        co_return;
    run->finished = final;
    // The servers' states at once.
    updateServerRun(*run, [&](RunRecord &r) { r.parts = run->parts; });
    emit changed();
    if (!final && run->endOrder.size() == run->merged)
        co_return;

    // The rows of the servers ended so far, merged off this thread.
    const quint64 merge = ++run->merges;
    const std::vector<std::size_t> order = run->endOrder;
    const std::vector<std::shared_ptr<const RunRecord>> parts = run->parts;
    QPointer<CommandViewModel> self(this);
    QFuture<std::shared_ptr<const ParsedTable>> future = onWorkPool([parts]() -> std::shared_ptr<const ParsedTable> {
        try {
            return std::make_shared<const ParsedTable>(mergedRows(parts));
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    });
    std::shared_ptr<const ParsedTable> rows = co_await future;
    if (!self || merge < run->shownMerge)
        co_return; // a later merge is on show
    run->shownMerge = merge;
    run->merged = order.size();

    // Their logs, in the order they ended.
    LogText log;
    std::vector<qsizetype> starts(parts.size(), -1);
    for (const std::size_t i : order) {
        if (!log.isEmpty())
            log.append(QByteArrayLiteral("\n"));
        starts[i] = log.size();
        log.append(parts[i]->log);
    }
    // A merge that ran out of memory leaves the rows shown; the last one fails the run.
    const bool lost = !rows && final;
    updateServerRun(*run, [&](RunRecord &r) {
        if (rows) {
            r.rows = std::move(rows);
            r.columnMode = run->mode;
        }
        r.log = std::move(log);
        r.partLogStart = std::move(starts);
        if (lost) {
            r.failure = runText::outOfMemory();
            r.log.append(kErrorMark + runText::outOfMemory());
        }
    });
    emit changed();
}

QCoro::Task<CommandViewModel::Parsed> CommandViewModel::parseOutput(QString commandLine, QByteArray output,
                                                                    ColumnModes::Mode mode)
{
    QFuture<Parsed> future = onWorkPool([line = toStdString(commandLine), bytes = std::move(output), mode] {
        try {
            const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            const std::size_t parts = workPool().threadCount();
            // The aligned reader's parts share one column list, so they always join.
            ParsedTable table = mode == ColumnModes::Mode::aligned ? ParsedTable::joined(AlignedReader::readInParts(text, parts))
                                                                    : ParserFactory::parseTable(line, text, parts);
            return Parsed{std::make_shared<const ParsedTable>(std::move(table)), {}};
        } catch (const std::bad_alloc &) {
            return Parsed{nullptr, runText::outOfMemory()};
        } catch (const std::exception &error) {
            return Parsed{nullptr, QString::fromUtf8(error.what())};
        }
    });
    Parsed parsed = co_await future;
    co_return parsed;
}

std::shared_ptr<const ParsedTable> CommandViewModel::rows() const
{
    if (m_latest && m_latest->rows)
        return m_latest->rows;
    return std::make_shared<const ParsedTable>();
}

std::optional<QString> CommandViewModel::currentCommand() const
{
    if (isRunning())
        return m_latest->commandLine;
    return std::nullopt;
}

ColumnModes::Mode CommandViewModel::columnMode() const
{
    // The latest run's command word while it runs or while its rows show; the typed one else.
    if (m_latest && (m_latest->isRunning() || m_latest->rows))
        return m_columnModes.modeFor(m_latest->commandLine);
    return m_columnModes.modeFor(commandLine());
}

QCoro::Task<std::optional<QString>> CommandViewModel::setColumnMode(ColumnModes::Mode mode)
{
    if (!canChangeColumnMode() || mode == columnMode())
        co_return std::nullopt;
    m_columnModes.setMode(m_latest->commandLine, mode);
    // A new request: a read asked for before it no longer owns the rows.
    const std::shared_ptr<const RunRecord> asked = publish(m_latest, [](RunRecord &r) { ++r.rereads; });
    emit changed();

    QPointer<CommandViewModel> self(this);
    Reread reread = co_await rereadOutput(asked, mode);
    if (!self)
        co_return std::nullopt;
    // A run started meanwhile, or a later switch, owns the rows now. A read that failed (memory)
    // leaves the rows shown; the log panel is not the place of this choice.
    if (reread.rows && m_latest->id == asked->id && m_latest->rereads == asked->rereads) {
        publish(m_latest, [&](RunRecord &r) {
            r.rows = std::move(reread.rows);
            r.columnMode = mode;
            if (!reread.parts.empty())
                r.parts = std::move(reread.parts);
        });
        emit changed();
    }
    co_return co_await m_columnModes.saveToPath(FileUtils::columnModesFilePath());
}

QCoro::Task<CommandViewModel::Reread> CommandViewModel::rereadOutput(std::shared_ptr<const RunRecord> run, ColumnModes::Mode mode)
{
    if (!run->coversSeveralServers()) {
        Parsed parsed = co_await parseOutput(run->commandLine, run->output, mode);
        co_return Reread{std::move(parsed.rows), {}};
    }
    // Every server's output that gave rows, read again, and merged as before.
    QFuture<Reread> future = onWorkPool([run, mode] {
        try {
            Reread reread;
            const std::string line = toStdString(run->commandLine);
            const std::size_t threads = workPool().threadCount();
            for (const auto &part : run->parts) {
                if (!part->rows) {
                    reread.parts.push_back(part);
                    continue;
                }
                const std::string_view text(part->output.constData(), static_cast<std::size_t>(part->output.size()));
                ParsedTable table = mode == ColumnModes::Mode::aligned ? ParsedTable::joined(AlignedReader::readInParts(text, threads))
                                                                        : ParserFactory::parseTable(line, text, threads);
                auto changed = std::make_shared<RunRecord>(*part);
                changed->rows = std::make_shared<const ParsedTable>(std::move(table));
                changed->columnMode = mode;
                reread.parts.push_back(std::move(changed));
            }
            reread.rows = std::make_shared<const ParsedTable>(mergedRows(reread.parts));
            return reread;
        } catch (const std::exception &) {
            return Reread{};
        }
    });
    Reread reread = co_await future;
    co_return reread;
}

QCoro::Task<std::optional<QString>> CommandViewModel::setConnectionsAtOnce(int count)
{
    static_assert(AppSettings::kMaxConnectionsAtOnce <= SSHService::kMaxSessions);
    const AppSettings before = m_settings;
    m_settings.setConnectionsAtOnce(count);
    if (m_settings == before)
        co_return std::nullopt; // nothing to write
    emit changed();
    if (m_settingsLoading) {
        m_settingsChangedWhileLoading = true;
        co_return std::nullopt;
    }
    co_return co_await m_settings.saveToPath(FileUtils::settingsFilePath());
}

std::shared_ptr<const RunRecord> CommandViewModel::beginRun(const QString &commandLine)
{
    auto record = std::make_shared<RunRecord>();
    record->id = m_latest ? m_latest->id + 1 : 1; // the latest run started has the highest id
    record->commandLine = commandLine;
    record->server = m_isLocal ? std::nullopt : withoutPassword(selectedServer());
    record->started = QDateTime::currentDateTime();
    record->log = LogText(((m_isLocal ? QStringLiteral(">> Local: ") : QStringLiteral(">> SSH: ")) + commandLine).toUtf8());
    m_activeRuns.emplace(record->id, std::make_shared<Cancellation>());
    m_latest = record;
    emit changed();
    return record;
}

void CommandViewModel::endRun(std::shared_ptr<const RunRecord> record)
{
    // An older run that ends late publishes its end to itself: the newer run's display stays.
    record = publish(std::move(record), [](RunRecord &r) { r.ended = QDateTime::currentDateTime(); });
    m_activeRuns.erase(record->id);
    emit changed();
}

void CommandViewModel::cancelRun()
{
    // Every run in flight: older ones have no display left to stop them from.
    std::vector<std::shared_ptr<Cancellation>> cancels;
    for (const auto &[run, cancel] : m_activeRuns)
        cancels.push_back(cancel);
    for (const auto &cancel : cancels)
        cancel->cancel();
}

void CommandViewModel::startWatch(std::chrono::seconds interval)
{
    stopWatch();
    m_isWatching = true;
    watchTick(); // not waited for
    m_watchTimer = new QTimer(this);
    // At least a second: a zero interval would start a run on every pass of the event loop.
    using std::chrono::milliseconds;
    const milliseconds period = std::clamp<milliseconds>(std::chrono::duration_cast<milliseconds>(interval),
                                                         std::chrono::seconds(1),
                                                         milliseconds(std::numeric_limits<int>::max()));
    m_watchTimer->setInterval(period);
    connect(m_watchTimer, &QTimer::timeout, this, [this] { watchTick(); });
    m_watchTimer->start();
    emit changed();
}

QCoro::Task<> CommandViewModel::watchTick()
{
    // A tick while the previous tick's run is still going starts nothing: runs longer than the
    // interval would otherwise pile up, each slowing the others, and none would ever be shown.
    if (m_watchRunGoing)
        co_return;
    m_watchRunGoing = true;
    QPointer<CommandViewModel> self(this);
    co_await executeCommand();
    if (self)
        m_watchRunGoing = false;
}

void CommandViewModel::stopWatch()
{
    if (m_watchTimer) {
        m_watchTimer->stop();
        m_watchTimer->deleteLater(); // stopWatch may be called from inside a tick
        m_watchTimer = nullptr;
    }
    m_isWatching = false;
    emit changed();
}

void CommandViewModel::toggleExecuteMode()
{
    m_isLocal = !m_isLocal;
    emit changed();
}

std::optional<SSHConfig> CommandViewModel::selectedServer() const
{
    if (m_group || m_selection.size() != 1)
        return std::nullopt;
    return m_selection.first();
}

std::optional<qsizetype> CommandViewModel::selectedPosition() const
{
    if (m_group || m_selection.size() != 1)
        return std::nullopt;
    return m_positions.first();
}

QString CommandViewModel::targetLabel() const
{
    if (m_group)
        return *m_group;
    if (m_selection.size() == 1)
        return m_selection.first().name;
    if (m_selection.size() > 1)
        return QStringLiteral("%1 servers").arg(m_selection.size());
    return {};
}

QList<SSHConfig> CommandViewModel::runTargets() const
{
    if (!m_group)
        return m_selection;
    QList<SSHConfig> members;
    for (const SSHConfig &entry : m_servers->entries()) {
        if (entry.groups.contains(*m_group))
            members.append(entry);
    }
    return members;
}

void CommandViewModel::setSSHConfig(const SSHConfig &config, std::optional<qsizetype> position)
{
    setServerSelection({config}, {position});
}

void CommandViewModel::setServerSelection(QList<SSHConfig> servers, QList<std::optional<qsizetype>> positions)
{
    positions.resize(servers.size());
    m_selection = std::move(servers);
    m_positions = std::move(positions);
    m_group.reset();
    emit changed();
}

void CommandViewModel::selectGroup(const QString &group)
{
    m_selection.clear();
    m_positions.clear();
    m_group = group.isEmpty() ? std::nullopt : std::optional<QString>(group);
    emit changed();
}

void CommandViewModel::serverUpdated(qsizetype position, const SSHConfig &old, const SSHConfig &updated)
{
    // The values as well as the position: a list reloaded from a file that changed meanwhile
    // may hold another entry there.
    bool shown = false;
    for (qsizetype i = 0; i < m_selection.size(); ++i) {
        if (m_positions.at(i) == position && m_selection.at(i) == old) {
            m_selection[i] = updated;
            shown = true;
        }
    }
    if (shown)
        emit changed();
}

void CommandViewModel::serverInserted(qsizetype position, const SSHConfig &)
{
    for (std::optional<qsizetype> &at : m_positions) {
        if (at && *at >= position)
            ++*at; // nothing the screens show has changed
    }
}

void CommandViewModel::serverDeleted(qsizetype position, const SSHConfig &old)
{
    bool shown = false;
    for (qsizetype i = m_selection.size() - 1; i >= 0; --i) {
        std::optional<qsizetype> &at = m_positions[i];
        if (at == position && m_selection.at(i) == old) {
            m_selection.removeAt(i);
            m_positions.removeAt(i);
            shown = true;
        } else if (at && *at > position) {
            --*at; // nothing the screens show has changed
        }
    }
    if (shown)
        emit changed();
}

void CommandViewModel::toggleFavorite()
{
    const QString line = commandLine();
    if (line.isEmpty())
        return;
    m_history.toggleFavorite(line);
    emit changed();
    // Stored at once, not waited for: a favourite toggled from the input bar would otherwise be
    // lost when the program closes before the next run. A failed write shows nothing.
    m_history.saveToPath(FileUtils::getHistoryFilePath());
}

bool CommandViewModel::isFavorite() const { return m_history.isFavorite(commandLine()); }

QCoro::Task<std::optional<QString>> CommandViewModel::saveHistory()
{
    QPointer<CommandViewModel> self(this);
    std::optional<QString> error = co_await m_history.saveToPath(FileUtils::getHistoryFilePath());
    if (self && !error)
        emit self->changed();
    co_return error;
}

QCoro::Task<std::optional<QString>> CommandViewModel::removeFavorite(QString line)
{
    if (!m_history.isFavorite(line))
        co_return std::nullopt;
    m_history.toggleFavorite(line);
    co_return co_await saveHistory();
}

QCoro::Task<std::optional<QString>> CommandViewModel::setShowChanges(bool on)
{
    if (on != m_showChanges) {
        m_showChanges = on;
        emit changed();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CommandViewModel::setRowKeyColumns(QStringList columns)
{
    (void)columns;
    co_return std::nullopt;
}
