#pragma once

#include "models/app_settings.h"
#include "models/column_modes.h"
#include "models/command_history.h"
#include "models/row_key_choices.h"
#include "models/server_list.h"
#include "models/ssh_config.h"
#include "services/command_runner.h"
#include "services/change_marks.h"
#include "services/parsed_table.h"
#include "services/row_keys.h"
#include "utils/cancellation.h"
#include "services/run_outcome.h"
#include "services/ssh_service.h"
#include "viewmodels/log_text.h"
#include "viewmodels/passphrase_prompt.h"
#include "viewmodels/run_dispatcher.h"
#include "viewmodels/text_model.h"
#include "viewmodels/watch_ticks.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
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
    // The output the rows were read from: the standard output, or a remote run's result text as
    // the log shows it (for a server's run within a run over several servers, its standard output
    // alone). Empty until the runner has answered, and when it failed.
    QByteArray output;
    // The parsed output; null while running, and when the run failed before its rows were built.
    // A run over several servers: the rows of the servers ended so far, a first column "Server"
    // naming each row's server (merged as they end, in server order).
    std::shared_ptr<const ParsedTable> rows;
    // How `rows` were read.
    ColumnModes::Mode columnMode = ColumnModes::Mode::standard;
    // Counts the requests to read the output in another mode: a read lands only on the record
    // of the latest request.
    quint64 rereads = 0;
    // The log panel's text for this run: its first line, the output (shared), its last line and
    // its failures. A run over several servers shows its parts' logs, one after the other in the
    // order they ended.
    LogText log;
    // The failure's text, when the run failed. A server's run within a run over several servers
    // fails also when the command exits with a status other than 0.
    std::optional<QString> failure;
    // The run on each server of a run over several servers, in server order; empty for a run on
    // one target. A part that has not started yet has no `started` time.
    std::vector<std::shared_ptr<const RunRecord>> parts;
    // Where each part's log starts in `log`, by part; -1 for a part not in it (yet).
    std::vector<qsizetype> partLogStart;
    // The group a run over a group ran on.
    QString group;

    bool isRunning() const { return !ended.isValid(); }
    bool hasStarted() const { return started.isValid(); }
    bool isLocal() const { return !server && !coversSeveralServers(); }
    // A run over a group or over several hand-picked servers (even when the group has one member).
    bool coversSeveralServers() const { return !parts.empty() || !group.isEmpty(); }
    // The parts that have ended, and those of them that failed.
    std::size_t serversDone() const;
    std::size_t serversFailed() const;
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
    // The one entry SSH runs use when exactly one is selected (no group); none otherwise.
    std::optional<SSHConfig> selectedServer() const;
    // The position in the server list of the entry the selection was made from, when known.
    std::optional<qsizetype> selectedPosition() const;
    // The hand-picked entries, in the order given; empty while a group is selected.
    const QList<SSHConfig> &selectedServers() const { return m_selection; }
    // The selected group; none while entries are selected.
    const std::optional<QString> &selectedGroup() const { return m_group; }
    // What SSH runs go to, for the title bar: the entry's name (one), the group's name, or
    // "N servers"; empty when nothing is selected.
    QString targetLabel() const;
    // The entries the next SSH run covers: the selected group's members as the server list holds
    // them now (in list order), or the hand-picked entries.
    QList<SSHConfig> runTargets() const;
    // The time each SSH connection may take up to its login (SSHService::setHandshakeTimeout).
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }
    // The latest run started, which owns the display: the reads below are its facts. Null
    // before the first run. Older runs still in flight keep their records to themselves.
    std::shared_ptr<const RunRecord> latestRun() const { return m_latest; }
    // The latest run's rows, replaced by every run, so the grid starts afresh only when they
    // change; while it runs, or when it gave none, an empty table (a new one on each call).
    // While a watch keeps ticks ("Show changes"): the shown tick's table (its rows, then the rows
    // lost since the tick before), also while the next tick runs.
    std::shared_ptr<const ParsedTable> rows() const;
    // The result the shown rows belong to: the latest run, as read in its column mode. Rows
    // republished under the same result (a run over several servers, as its servers end) grow
    // one table, so a grid showing them keeps its view; a new run or a re-read is a new result.
    // The ticks of one watch with "Show changes" on are one result (`watch`; run and reread 0).
    struct RowsResult {
        quint64 run = 0;
        quint64 reread = 0;
        quint64 watch = 0;
        friend bool operator==(const RowsResult &, const RowsResult &) = default;
    };
    RowsResult rowsResult() const;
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
    // reach the selection (none: the selection follows no entry). A selection of that one entry.
    void setSSHConfig(const SSHConfig &config, std::optional<qsizetype> position = std::nullopt);
    // Selects several entries (one: as setSSHConfig); positions as there, one per entry, or none
    // at all. An SSH run then runs on each of them. An empty list clears the selection.
    void setServerSelection(QList<SSHConfig> servers, QList<std::optional<qsizetype>> positions = {});
    // Selects a group: each SSH run runs on the entries that are in it at that moment. The runs
    // are over several servers however many it has (a Server column even for one member).
    void selectGroup(const QString &group);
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

    // "Show changes": whether a watch keeps its ticks and compares each with the one before.
    // Remembered in "settings.json" once set. Turning it off drops the kept ticks; watch mode is
    // then as without it. The file's error text when the write failed.
    bool showChanges() const { return m_settings.showChanges(); }
    QCoro::Task<std::optional<QString>> setShowChanges(bool on);
    // Whether rows() holds a kept tick's table: the grid keeps it while the next tick runs.
    bool showsTicks() const { return showChanges() && !m_ticks.empty(); }

    // The row key of the shown command: the user's columns for its command word when the table
    // has them all ("Server" put first for a run over several servers), else its default key.
    RowKey rowKey() const;
    // The user's key columns for the shown command's word, remembered in "row_keys.json"; empty
    // gives the default back. The kept ticks are compared again with the new key. The file's
    // error text when the write failed.
    QCoro::Task<std::optional<QString>> setRowKeyColumns(QStringList columns);
    // The columns the user chose for the shown command's word; empty: none.
    QStringList rowKeyColumns() const;

    // The kept ticks of the watch, oldest first; the last one is the live tick. Kept until the
    // next run that no watch started, or a watch of another command.
    std::size_t keptTickCount() const { return m_ticks.size(); }
    // The kept tick on show; none: the live tick, following new ticks ("Live").
    std::optional<std::size_t> shownTick() const;
    // Shows a kept tick (its rows read again off this thread when it no longer holds them) with
    // its marks against the tick before it; none, or the live tick's index, is "Live".
    void showTick(std::optional<std::size_t> index);
    // One tick back (-1) or on (+1) from the one on show; on from the tick before the live one,
    // or back from Live to it, as one expects: Live shows the last tick.
    void stepTick(int delta);
    // When the tick's run started; invalid for an index past the kept ticks.
    QDateTime tickTime(std::size_t index) const;
    // The marks of the table rows() returns; null when no comparison is on show.
    std::shared_ptr<const ChangeMarks> changeMarks() const;
    // "3 added · 2 removed · 14 changed", then " · N keys repeat: matched by order" when keys
    // repeat within the tick; empty without marks.
    QString changeStatus() const;
    // The newest kept tick's run (its rows held), or null: what a live chart appends.
    std::shared_ptr<const RunRecord> newestTick() const { return m_ticks.empty() ? nullptr : m_ticks.live().record; }
    // Every kept tick's time and rows, oldest first: the rows held, the others read again.
    QCoro::Task<std::vector<std::pair<QDateTime, std::shared_ptr<const ParsedTable>>>> tickTables();
    // How many ticks and bytes the watch keeps at most (WatchTicks' defaults otherwise): for tests.
    void setTickLimits(std::size_t count, std::size_t bytes);
    // Everything the kept ticks hold, in bytes.
    std::size_t keptTickBytes() const { return m_ticks.bytes(); }

    // One tick of the watch timer: runs the command unless the last tick's run goes on, and keeps
    // the tick while "Show changes" is on. Tests call it to tick without waiting.
    QCoro::Task<> watchTick();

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
    void endRun(std::shared_ptr<const RunRecord> record);
    QCoro::Task<Output> produceOutput(QString commandLine, bool local, std::optional<SSHConfig> server,
                                      std::optional<qsizetype> position, std::shared_ptr<Cancellation> cancel) const;

    // A run over several servers: at most connectionsAtOnce() servers at once, each in a lane
    // that takes the next server when its own has ended.
    struct ServerRun;
    QCoro::Task<> runOnServers(QString commandLine, QList<SSHConfig> targets, QList<std::optional<qsizetype>> positions,
                               QString group);
    QCoro::Task<> serverLane(std::shared_ptr<ServerRun> run);
    QCoro::Task<> runOnServer(std::shared_ptr<ServerRun> run, std::size_t part);
    // Publishes the parts' states, at most every so often; then, when servers ended since the
    // last merge, their rows merged off this thread and their logs joined. A merge that ends
    // after a later one is dropped.
    void queueServerPublish(const std::shared_ptr<ServerRun> &run);
    QCoro::Task<> publishServers(std::shared_ptr<ServerRun> run, bool final);
    void updateServerRun(ServerRun &run, const std::function<void(RunRecord &)> &change);
    // The passphrase for a key-login run of `server` that `tried` did not open: asked once, kept
    // in memory for the rest of the program's run and, when the user asks for it, in the Secret
    // Service with the entry. One dialog at a time; an answer serves every server that waits for
    // the same key file, and one given for it since `tried` was tried serves without a dialog.
    // A key file in `declined` (the run's keys whose dialog the user declined) is not asked again.
    static QCoro::Task<std::optional<QString>> askPassphrase(QPointer<CommandViewModel> self, SSHConfig server,
                                                             std::optional<qsizetype> position, QString keyFile,
                                                             QString tried, std::shared_ptr<QSet<QString>> declined);
    // Where a key-login run of `server` gets a passphrase; fills in the one given earlier.
    RunDispatcher::PassphraseSource passphraseSource(SSHConfig &server, std::optional<qsizetype> position,
                                                     std::shared_ptr<QSet<QString>> declined) const;
    void keepPassphrase(const SSHConfig &server, std::optional<qsizetype> position, const QString &passphrase);
    // Parses on worker threads, in parts where the parser allows; the UI thread only waits.
    static QCoro::Task<Parsed> parseOutput(QString commandLine, QByteArray output, ColumnModes::Mode mode);
    // A run's output read again in `mode`: its rows (null when that failed), and for a run over
    // several servers its parts with their new rows.
    struct Reread {
        std::shared_ptr<const ParsedTable> rows;
        std::vector<std::shared_ptr<const RunRecord>> parts;
    };
    static QCoro::Task<Reread> rereadOutput(std::shared_ptr<const RunRecord> run, ColumnModes::Mode mode);

    // A run starts: a run no watch started, or a watch of another command or column mode, ends
    // the kept ticks.
    void noteRunStart(const QString &commandLine, quint64 run);
    void clearTicks();
    // Compares the watch's new run with the live tick and keeps it.
    QCoro::Task<> keepTick(std::shared_ptr<const RunRecord> record);
    // The key a run's rows are compared by, for a table with these columns.
    static RowKey keyFor(const RowKeyChoices &choices, const RunRecord &run, const std::vector<std::string> &columns);
    // The command line whose row key the user sets: the shown run's, or the typed one.
    QString keyLine() const;
    // The live tick's display, when Live is on show.
    void showLive();
    // Makes the display of the tick on show (rows and marks); a kept tick's rows are read again.
    QCoro::Task<> loadShownTick();
    // The rows a tick's run gave, read again from its output (same parser, same column mode) when
    // it no longer holds them; throws when that fails. Runs on a worker thread.
    static std::shared_ptr<const ParsedTable> tickRows(const RunRecord &record);
    // Compares every kept tick again with the current key.
    QCoro::Task<> compareTicksAgain();

    TextModel *m_commandText;
    TextModel *m_intervalText;
    CommandRunner m_runner;

    // The hand-picked entries and their positions in the server list (when known), or a group.
    QList<SSHConfig> m_selection;
    QList<std::optional<qsizetype>> m_positions;
    std::optional<QString> m_group;
    std::chrono::milliseconds m_handshakeTimeout = SSHService::kDefaultHandshakeTimeout;
    ColumnModes m_columnModes;
    RowKeyChoices m_rowKeys;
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
    bool m_startingWatchRun = false; // the run starting now is a watch tick's
    // The kept ticks; their series changes (a new result for the grid) whenever they are dropped.
    WatchTicks m_ticks;
    quint64 m_tickSeries = 1;
    quint64 m_watchRun = 0; // the latest run a watch tick started
    // The tick on show, by its run; none: Live. The display: rows and marks rows() and
    // changeMarks() give, replaced once a shown tick's rows are read.
    std::optional<quint64> m_shownTickRun;
    struct TickDisplay {
        std::shared_ptr<const ParsedTable> rows;
        std::shared_ptr<const ChangeMarks> marks;
    };
    TickDisplay m_tickDisplay;
    quint64 m_tickLoads = 0;     // requests to read a shown tick: the latest one lands
    quint64 m_keyGeneration = 0; // row key changes: a comparison with an older key is redone
    std::map<quint64, std::shared_ptr<Cancellation>> m_activeRuns;
    PassphrasePrompt *m_passphrasePrompt = nullptr;
    // The passphrase dialog on show: its key file and the answer it will give.
    struct OpenPrompt {
        QString keyFile;
        QPromise<std::optional<QString>> answer;
    };
    std::shared_ptr<OpenPrompt> m_openPrompt;
    // Passphrases given this run of the program, by the entry's passphrase key and by key file.
    QHash<QString, QString> m_passphrases;
    QHash<QString, QString> m_keyPassphrases;
};
