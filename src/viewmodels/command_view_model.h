#pragma once

#include "models/app_settings.h"
#include "models/column_modes.h"
#include "models/command_history.h"
#include "models/server_list.h"
#include "models/ssh_config.h"
#include "services/command_runner.h"
#include "services/parsed_table.h"
#include "utils/cancellation.h"
#include "services/run_outcome.h"
#include "viewmodels/log_text.h"
#include "viewmodels/passphrase_prompt.h"
#include "viewmodels/text_model.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// One run: what ran where and when, and what it gave. A value: once published it never changes;
// a change (the run ends, its output is read in another column mode) publishes a changed copy,
// which shares the output, the rows and the log pieces with the one before.
struct RunRecord {
    quint64 id = 0;
    QString commandLine;
    // The server entry it ran on, without its password; none for a local run.
    std::optional<SSHConfig> server;
    QDateTime started;
    QDateTime ended; // invalid while the run is in flight
    RunOutcome outcome;
    // The output as the log shows it and the rows were read from: the standard output, or a
    // remote run's result text. Empty until the runner has answered, and when it failed.
    QByteArray output;
    // The parsed output; null while running, and when the run failed before its rows were built.
    std::shared_ptr<const ParsedTable> rows;
    // How `rows` were read.
    ColumnModes::Mode columnMode = ColumnModes::Mode::standard;
    // Counts the requests to read the output in another mode: a read lands only on the record
    // of the latest request.
    quint64 rereads = 0;
    // The log panel's text for this run: its first line, the output (shared), its last line and
    // its failures. A run over several servers will show its parts' logs joined.
    LogText log;
    // The failure's text, when the run failed.
    std::optional<QString> failure;
    // The run on each server of a run over several servers; empty for a run on one target.
    std::vector<std::shared_ptr<const RunRecord>> parts;

    bool isRunning() const { return !ended.isValid(); }
    bool isLocal() const { return !server; }
};

// The state of the main screen and the run flow. Every state change ends with changed(),
// whose listeners run in the order they connected. No widget code here.
class CommandViewModel : public QObject {
    Q_OBJECT
public:
    explicit CommandViewModel(QObject *parent = nullptr);
    ~CommandViewModel() override;

    TextModel *commandText() const { return m_commandText; }
    TextModel *intervalText() const { return m_intervalText; }
    const CommandRunner &runner() const { return m_runner; }
    const std::optional<SSHConfig> &selectedServer() const { return m_selectedServer; }
    // The position in the server list of the entry the selection was made from, when known.
    std::optional<qsizetype> selectedPosition() const { return m_selectedPosition; }
    // The latest run started, which owns the display: the reads below are its facts. Null
    // before the first run. Older runs still in flight keep their records to themselves.
    std::shared_ptr<const RunRecord> latestRun() const { return m_latest; }
    // The latest run's rows, replaced by every run, so the grid starts afresh only when they
    // change; while it runs, or when it gave none, an empty table (a new one on each call).
    std::shared_ptr<const ParsedTable> rows() const;
    // The result the shown rows belong to: the latest run, as read in its column mode. Rows
    // republished under the same result (a run over several servers, as its servers end) grow
    // one table, so a grid showing them keeps its view; a new run or a re-read is a new result.
    struct RowsResult {
        quint64 run = 0;
        quint64 reread = 0;
        friend bool operator==(const RowsResult &, const RowsResult &) = default;
    };
    RowsResult rowsResult() const { return m_latest ? RowsResult{m_latest->id, m_latest->rereads} : RowsResult{}; }
    // The log panel's text: the latest run's log.
    LogText log() const { return m_latest ? m_latest->log : LogText(); }
    // The same as one text, made on each call: for tests and copying, not for the display.
    QString logText() const { return log().toString(); }
    const CommandHistory &history() const { return m_history; }
    // The SSH server entries. Its updates and deletions reach the selection (serverUpdated,
    // serverDeleted).
    ServerList *servers() const { return m_servers; }
    bool isRunning() const { return m_latest && m_latest->isRunning(); }
    // The command line of the run in progress; none when idle.
    std::optional<QString> currentCommand() const;
    bool isLocal() const { return m_isLocal; }
    bool isWatching() const { return m_isWatching; }

    // The command field's text, trimmed.
    QString commandLine() const;

    QCoro::Task<> init();
    QCoro::Task<> executeCommand();
    void startWatch(std::chrono::seconds interval);
    void stopWatch();
    void toggleExecuteMode();
    // position: where the entry stands in the server list, so that later edits of the list
    // reach the selection (none: the selection follows no entry).
    void setSSHConfig(const SSHConfig &config, std::optional<qsizetype> position = std::nullopt);
    // The server list changed: the entry at `position` that held `old` now holds `updated`, or
    // was deleted. When that entry is the selected one (same position, same values), the
    // selection becomes the new entry or is cleared, as if it had been chosen anew; a deletion
    // before it moves its position.
    void serverUpdated(qsizetype position, const SSHConfig &old, const SSHConfig &updated);
    void serverDeleted(qsizetype position, const SSHConfig &old);
    // An entry was put in at `position`: a selection at or after it moves with its entry.
    void serverInserted(qsizetype position, const SSHConfig &config);
    void toggleFavorite();
    bool isFavorite() const;
    // The error text when the write failed (then nothing is notified).
    QCoro::Task<std::optional<QString>> saveHistory();
    // Takes the line out of the favourites, then saves the history as saveHistory does. A line
    // that is no favourite changes nothing and writes nothing.
    QCoro::Task<std::optional<QString>> removeFavorite(QString line);
    // Stops the run in progress, if any: it ends with the failure text "Cancelled".
    void cancelRun();
    // Where key-login runs ask for a key's passphrase (the window); none: they do not ask.
    void setPassphrasePrompt(PassphrasePrompt *prompt) { m_passphrasePrompt = prompt; }

    // How the shown result is read ("Standard | Aligned"), remembered per command word in
    // "column_modes.json". The mode of the shown result's command word (of the running or typed
    // command line when there is none).
    ColumnModes::Mode columnMode() const;
    // Whether there is a result to read again: a run's output is shown and no run is going on.
    bool canChangeColumnMode() const { return m_latest && m_latest->rows && !m_latest->isRunning(); }
    // Reads the last output again in the new mode (no new run), shows it, and remembers the mode
    // for its command word. The file's error text when the write failed.
    QCoro::Task<std::optional<QString>> setColumnMode(ColumnModes::Mode mode);

    // How many servers a run over several servers connects to at the same time: 1 to 256, 32
    // unless the user set it; kept in "settings.json", which init() reads.
    int connectionsAtOnce() const { return m_settings.connectionsAtOnce(); }
    // Clamped to 1..256; writes "settings.json" (once init() has read it). The file's error text
    // when the write failed.
    QCoro::Task<std::optional<QString>> setConnectionsAtOnce(int count);

signals:
    void changed();

private:
    // What the runner phase of a run gives: the output as UTF-8 (shared with the outcome), or
    // the failure's text.
    struct Output {
        std::optional<QByteArray> bytes;
        QString failure;
        RunOutcome outcome;
    };
    // The rows of the output, or the row builder's failure.
    struct Parsed {
        std::shared_ptr<const ParsedTable> rows;
        QString failure;
    };

    // Runs may overlap (Enter during a run, a history pick, a watch tick shorter than the run).
    // Every run records its history and command-log entries and keeps its own record, but only
    // the latest run started owns the display: its record is m_latest.
    std::shared_ptr<const RunRecord> beginRun(const QString &commandLine);
    // Publishes a changed copy of `record` and returns it; the copy replaces m_latest when it is
    // the same run. A run's flow is its record's only writer while it runs; a re-read changes
    // only a record whose run has ended.
    template <typename Change>
    std::shared_ptr<const RunRecord> publish(std::shared_ptr<const RunRecord> record, Change change);
    QCoro::Task<> watchTick();
    void endRun(std::shared_ptr<const RunRecord> record);
    QCoro::Task<Output> produceOutput(QString commandLine, bool local, std::optional<SSHConfig> server,
                                      std::shared_ptr<Cancellation> cancel) const;
    // The passphrase for a key-login run of `server`: asked once, kept in memory for the rest of
    // the program's run and, when the user asks for it, in the Secret Service with the entry.
    static QCoro::Task<std::optional<QString>> askPassphrase(QPointer<CommandViewModel> self, SSHConfig server,
                                                             std::optional<qsizetype> position, QString keyFile);
    void keepPassphrase(const SSHConfig &server, std::optional<qsizetype> position, const QString &passphrase);
    // Parses on worker threads, in parts where the parser allows; the UI thread only waits.
    static QCoro::Task<Parsed> parseOutput(QString commandLine, QByteArray output, ColumnModes::Mode mode);

    TextModel *m_commandText;
    TextModel *m_intervalText;
    CommandRunner m_runner;
    bool isSelected(qsizetype position, const SSHConfig &config) const;

    std::optional<SSHConfig> m_selectedServer;
    std::optional<qsizetype> m_selectedPosition;
    ColumnModes m_columnModes;
    AppSettings m_settings;
    // While init() reads "settings.json", a change waits for it: written at once, it would
    // replace the file's other members before they were read.
    bool m_settingsLoading = false;
    bool m_settingsChangedWhileLoading = false;
    std::shared_ptr<const RunRecord> m_latest;
    CommandHistory m_history;
    ServerList *m_servers;
    bool m_isLocal = true;
    bool m_isWatching = false;
    QTimer *m_watchTimer = nullptr;
    bool m_watchRunGoing = false; // a run started by watch mode has not ended yet
    std::map<quint64, std::shared_ptr<Cancellation>> m_activeRuns;
    PassphrasePrompt *m_passphrasePrompt = nullptr;
    bool m_askingPassphrase = false;
    // Passphrases given this run of the program, by the entry's passphrase key.
    QHash<QString, QString> m_passphrases;
};
