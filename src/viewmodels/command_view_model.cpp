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

// The server entry as a run records it: what was connected to, not how to log in.
std::optional<SSHConfig> withoutPassword(std::optional<SSHConfig> server)
{
    if (server)
        server->password.clear();
    return server;
}

} // namespace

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
    const std::optional<SSHConfig> server = m_selectedServer;
    std::shared_ptr<const RunRecord> record = beginRun(line);
    const std::shared_ptr<Cancellation> cancel = m_activeRuns.at(record->id);
    QPointer<CommandViewModel> self(this);

    // Output: locally or over SSH.
    const Output output = co_await produceOutput(line, local, server, cancel);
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
                                                                      std::shared_ptr<Cancellation> cancel) const
{
    // `this` is used only before the first wait: the view model may be gone when a runner ends.
    RunDispatcher::PassphraseSource passphrase;
    if (!local && server && server->usesKeys()) {
        if (server->password.isEmpty())
            server->password = m_passphrases.value(server->passphraseKey());
        passphrase = [self = QPointer<CommandViewModel>(const_cast<CommandViewModel *>(this)), server = *server,
                      position = m_selectedPosition](QString keyFile) {
            return askPassphrase(self, server, position, std::move(keyFile));
        };
    }
    const RunOutcome outcome = co_await RunDispatcher::run(m_runner, std::move(commandLine), local, std::move(server), cancel,
                                                           std::move(passphrase));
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

QCoro::Task<std::optional<QString>> CommandViewModel::askPassphrase(QPointer<CommandViewModel> self, SSHConfig server,
                                                                   std::optional<qsizetype> position, QString keyFile)
{
    // One dialog at a time: a watch tick meanwhile ends with the passphrase failure.
    if (!self || !self->m_passphrasePrompt || self->m_askingPassphrase)
        co_return std::nullopt;
    self->m_askingPassphrase = true;
    const std::optional<PassphrasePrompt::Answer> answer = co_await self->m_passphrasePrompt->askPassphrase(server.name, keyFile);
    if (!self)
        co_return std::nullopt;
    self->m_askingPassphrase = false;
    if (!answer)
        co_return std::nullopt;
    self->m_passphrases.insert(server.passphraseKey(), answer->passphrase);
    if (answer->keep)
        self->keepPassphrase(server, position, answer->passphrase);
    co_return answer->passphrase;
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
    Parsed parsed = co_await parseOutput(asked->commandLine, asked->output, mode);
    if (!self)
        co_return std::nullopt;
    // A run started meanwhile, or a later switch, owns the rows now. A read that failed (memory)
    // leaves the rows shown; the log panel is not the place of this choice.
    if (parsed.rows && m_latest->id == asked->id && m_latest->rereads == asked->rereads) {
        publish(m_latest, [&](RunRecord &r) {
            r.rows = std::move(parsed.rows);
            r.columnMode = mode;
        });
        emit changed();
    }
    co_return co_await m_columnModes.saveToPath(FileUtils::columnModesFilePath());
}

QCoro::Task<std::optional<QString>> CommandViewModel::setConnectionsAtOnce(int count)
{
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
    record->server = m_isLocal ? std::nullopt : withoutPassword(m_selectedServer);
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

void CommandViewModel::setSSHConfig(const SSHConfig &config, std::optional<qsizetype> position)
{
    m_selectedServer = config;
    m_selectedPosition = position;
    emit changed();
}

bool CommandViewModel::isSelected(qsizetype position, const SSHConfig &config) const
{
    // The values as well as the position: a list reloaded from a file that changed meanwhile
    // may hold another entry there.
    return m_selectedServer && m_selectedPosition == position && *m_selectedServer == config;
}

void CommandViewModel::serverUpdated(qsizetype position, const SSHConfig &old, const SSHConfig &updated)
{
    if (isSelected(position, old))
        setSSHConfig(updated, position);
}

void CommandViewModel::serverInserted(qsizetype position, const SSHConfig &)
{
    if (m_selectedPosition && *m_selectedPosition >= position)
        ++*m_selectedPosition; // nothing the screens show has changed
}

void CommandViewModel::serverDeleted(qsizetype position, const SSHConfig &old)
{
    if (isSelected(position, old)) {
        m_selectedServer.reset();
        m_selectedPosition.reset();
        emit changed();
    } else if (m_selectedPosition && *m_selectedPosition > position) {
        --*m_selectedPosition; // nothing the screens show has changed
    }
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
