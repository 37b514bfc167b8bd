/*
 * Builds the root view as a stacked widget that fills it. start() puts the home page at the bottom
 * once, and push() and pop() add and remove screens above it. viewModel() creates the view model
 * lazily and makes this view its passphrase prompt before init starts. Appearance changes restyle
 * the whole view. Notices about unreadable data files and recorded host keys show as timed bars on
 * it. push() saves the focused widget, and pop() restores it when it lies inside the screen
 * returned to.
 */
#include "main.h"

#include "ui/home_page.h"
#include "ui/notice_bar.h"
#include "ui/passphrase_dialog.h"
#include "ui/screen.h"
#include "ui/theme.h"
#include "utils/data_file_notices.h"
#include "utils/host_key_notices.h"
#include "viewmodels/command_view_model.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QVBoxLayout>

CommandApp::CommandApp(QWidget *parent) : QWidget(parent), m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("commandApp"));
    setProperty("noticeHost", true);
    auto *layout = new QVBoxLayout(this);
    // Zero margins, so the stack covers the whole view.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    // Connected before the first load starts (the view model's init), so no notice is missed.
    connect(DataFileNotices::instance(), &DataFileNotices::unreadable, this, &CommandApp::showUnreadableFile);
    connect(HostKeyNotices::instance(), &HostKeyNotices::recorded, this, &CommandApp::showRecordedHostKey);
}

void CommandApp::showRecordedHostKey(const QString &host, const QString &fingerprint)
{
    NoticeBar::show(this, HostKeyNotices::text(host, fingerprint), kHostKeyNoticeDuration);
}

// open() shows the dialog without blocking; the coroutine resumes on finished(). The QPointer
// becomes null if the dialog was destroyed meanwhile, for instance with this view, and then there
// is no answer. A rejected dialog also gives none. The field is cleared only after the passphrase
// has been copied into the answer, and the dialog is deleted later rather than at once.
QCoro::Task<std::optional<PassphrasePrompt::Answer>> CommandApp::askPassphrase(QString serverName, QString keyFile)
{
    // Not WA_DeleteOnClose: the dialog must outlive the queued delivery of finished().
    QPointer<PassphraseDialog> dialog = new PassphraseDialog(serverName, keyFile, this);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<Answer> answer;
    if (result == QDialog::Accepted)
        answer = Answer{dialog->passphrase(), dialog->keep()};
    dialog->field()->clear();
    dialog->deleteLater();
    co_return answer;
}

void CommandApp::showUnreadableFile(const QString &path, const QString &keptPath, const QString &reason)
{
    const QString file = QDir::toNativeSeparators(path);
    // An empty keptPath means no copy of the old file will be kept, so the first text is chosen.
    const QString text = keptPath.isEmpty()
        ? tr("Cannot read %1: %2. It is treated as empty, and saving there fails.").arg(file, reason)
        : tr("Cannot read %1 (%2). It is treated as empty; the old file will be kept as %3 when it is next saved.")
              .arg(file, reason, QDir::toNativeSeparators(keptPath));
    NoticeBar::show(this, text, kUnreadableNoticeDuration);
}

CommandApp::~CommandApp() = default;

CommandViewModel *CommandApp::viewModel()
{
    // The prompt is set before init(), so it is already in place when the first load starts.
    if (!m_model) {
        m_model = new CommandViewModel(this);
        m_model->setPassphrasePrompt(this);
        m_model->init();
    }
    return m_model;
}

void CommandApp::start()
{
    // A second call does nothing, because the home page already exists.
    if (m_home)
        return;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorlen"));
    window()->setWindowTitle(QStringLiteral("Quorlen"));
    // One style on every desktop, so the seeded palette looks as designed.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    m_appearance = new SystemAppearance(this);
    connect(m_appearance, &SystemAppearance::changed, this, &CommandApp::applyTheme);
    // Applied once for the current preference, then again on each change signal.
    applyTheme(m_appearance->prefersDark());

    m_home = new HomePage(viewModel(), this);
    connect(m_home, &HomePage::openRequested, this, &CommandApp::push);
    m_stack->addWidget(m_home);
    // The home page is added to the stack before build(), and focus is given only after it is
    // built.
    m_home->build();
    if (QWidget *focus = m_home->initialFocus())
        focus->setFocus();
}

void CommandApp::applyTheme(bool dark)
{
    m_dark = dark;
    const ColorScheme &scheme = Theme::apply(dark);
    setStyleSheet(scheme.styleSheet());
    update();
}

void CommandApp::push(Screen *screen)
{
    // One entry is saved per push, so pop() can take the last one back for the screen it removes.
    // It may be null when nothing had focus.
    m_focusBeforePush.append(QPointer<QWidget>(QApplication::focusWidget()));
    m_stack->addWidget(screen);
    // The guard skips the pop once the screen is gone. The current-screen check ignores a request
    // from a screen that is no longer on top.
    connect(screen, &Screen::closeRequested, this, [this, guard = QPointer<Screen>(screen)] {
        if (guard && guard == currentScreen())
            pop();
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
    // Escape anywhere in the window closes the top screen, through the same closeRequested path.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, screen, &Screen::closeRequested);
    screen->build();
    m_stack->setCurrentWidget(screen);
    // A screen that names no initial focus takes focus itself, so Escape and key input still reach
    // it.
    if (QWidget *focus = screen->initialFocus())
        focus->setFocus();
    else
        screen->setFocus();
    emit screenChanged(screen);
}

void CommandApp::pop()
{
    // With only the home page left nothing happens, so the bottom screen always stays.
    if (depth() <= 1)
        return;
    QWidget *top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    top->hide();
    // Deleted later: pop() is often reached from the top screen's own closeRequested, and
    // deleteLater waits until control is back in the event loop.
    top->deleteLater();
    const QPointer<QWidget> focus = m_focusBeforePush.isEmpty() ? nullptr : m_focusBeforePush.takeLast();
    m_stack->setCurrentIndex(m_stack->count() - 1);
    // The saved widget gets focus again only if it still exists and belongs to the screen now
    // shown. Otherwise that screen's initial focus is used.
    if (focus && currentScreen()->isAncestorOf(focus))
        focus->setFocus();
    else if (QWidget *initial = currentScreen()->initialFocus())
        initial->setFocus();
    emit screenChanged(currentScreen());
}

Screen *CommandApp::currentScreen() const
{
    return qobject_cast<Screen *>(m_stack->currentWidget());
}

int CommandApp::depth() const
{
    return m_stack->count();
}

void appMain(CommandApp *rootView)
{
    rootView->start();
}
