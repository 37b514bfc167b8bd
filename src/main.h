#pragma once

#include "viewmodels/passphrase_prompt.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class CommandViewModel;
class HomePage;
class QStackedWidget;
class Screen;
class SystemAppearance;

// The application's root view: the title, the light and dark themes seeded from indigo that
// follow the desktop's appearance, the one view model behind every screen, the navigation stack
// with HomePage at its bottom, and the transient notices at its bottom edge. It asks for the
// passphrases of SSH keys.
class CommandApp : public QWidget, public PassphrasePrompt {
    Q_OBJECT
public:
    explicit CommandApp(QWidget *parent = nullptr);
    ~CommandApp() override;

    // Sets the title and the theme and shows the first screen. Called once by appMain.
    void start();

    // The one view model: made on the first look-up, its init started without waiting.
    CommandViewModel *viewModel();

    // Puts a screen on top (the stack owns it); its closeRequested() returns to the screen below.
    void push(Screen *screen);
    // Leaves the screen on top; the main screen at the bottom always stays.
    void pop();
    Screen *currentScreen() const;
    HomePage *homePage() const { return m_home; }
    int depth() const;

    bool isDark() const { return m_dark; }
    void applyTheme(bool dark);

    // How long the notice about a data file that cannot be read stays: it names two paths.
    static constexpr std::chrono::milliseconds kUnreadableNoticeDuration{12000};
    // Long enough to compare a host key's fingerprint with the one the administrator knows.
    static constexpr std::chrono::milliseconds kHostKeyNoticeDuration{15000};

    QCoro::Task<std::optional<Answer>> askPassphrase(QString serverName, QString keyFile) override;

signals:
    void screenChanged(Screen *current);

private:
    void showUnreadableFile(const QString &path, const QString &keptPath, const QString &reason);
    void showRecordedHostKey(const QString &host, const QString &fingerprint);

    CommandViewModel *m_model = nullptr;
    QStackedWidget *m_stack;
    HomePage *m_home = nullptr;
    SystemAppearance *m_appearance = nullptr;
    QList<QPointer<QWidget>> m_focusBeforePush;
    bool m_dark = false;
};

// The application library's entry: starts the user interface inside the root view that the
// host made its window's whole content.
void appMain(CommandApp *rootView);
