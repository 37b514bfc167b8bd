#include "viewmodels/command_view_model.h"

// Placeholder until the run flow lands.
CommandViewModel::CommandViewModel(QObject *parent)
    : QObject(parent), m_commandText(new TextModel({}, this)), m_intervalText(new TextModel(QStringLiteral("5"), this)),
      m_rows(std::make_shared<ParsedTable>())
{
}
CommandViewModel::~CommandViewModel() = default;
QString CommandViewModel::commandLine() const { return m_commandText->text().trimmed(); }
QCoro::Task<> CommandViewModel::init() { co_return; }
QCoro::Task<> CommandViewModel::executeCommand() { co_return; }
void CommandViewModel::startWatch(std::chrono::seconds) {}
void CommandViewModel::stopWatch() {}
void CommandViewModel::toggleExecuteMode() {}
void CommandViewModel::setSSHConfig(const SSHConfig &) {}
void CommandViewModel::toggleFavorite() {}
bool CommandViewModel::isFavorite() const { return false; }
QCoro::Task<std::optional<QString>> CommandViewModel::saveHistory() { co_return std::nullopt; }
void CommandViewModel::cancelRun() {}
