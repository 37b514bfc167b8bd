// Every screen as an assistive tool sees it: a walk of the accessibility tree from the window
// down, finding each interactive control and its name.

#include "desktop_test_support.h"

#include "main.h"
#include "ui/column_chooser_dialog.h"
#include "ui/column_filter_dialog.h"
#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/home_page.h"
#include "ui/interval_dialog.h"
#include "ui/ssh_settings_page.h"
#include "viewmodels/command_view_model.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Roles that count as controls on their own; a node with any other role counts only if its widget
// takes Tab focus and is enabled. List, Table and Tree are here so the container itself must carry
// a name, since the walk never enters them.
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::PageTab:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
        return true;
    default:
        return false;
    }
}

// Tally kept across one whole walk: controls counts every control reached, and unnamed gathers one
// description for each control whose Name text is blank.
struct Found {
    int controls = 0;
    QStringList unnamed;
};

// Depth-first walk over accessible children. A null, invalid or invisible node ends that branch
// with its whole subtree, and so does any node deeper than 40 levels.
void walk(QAccessibleInterface *node, Found &found, int depth = 0)
{
    if (!node || !node->isValid() || depth > 40 || node->state().invisible)
        return;
    // A control by its role, or by taking the keyboard focus (a custom view's role says little).
    const auto *widget = qobject_cast<const QWidget *>(node->object());
    // Both the Tab focus bit and the enabled state are needed, so a disabled custom widget with no
    // interactive role is not counted.
    const bool focusable = widget && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled();
    if (isInteractive(node->role()) || focusable) {
        ++found.controls;
        // A name made only of whitespace counts as missing, because it is trimmed before the
        // emptiness check.
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject *object = node->object();
            // Each entry reads as class name, object name, then the role in hexadecimal so it can
            // be matched against QAccessible::Role; a node without an object prints "?" and an
            // empty object name.
            found.unnamed << QStringLiteral("%1 %2 (%3)")
                                 .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"),
                                      object ? object->objectName() : QString())
                                 .arg(int(node->role()), 0, 16);
        }
    }
    // Cells and list lines are content, named by their text; the walk stops at their container.
    if (node->role() == QAccessible::Table || node->role() == QAccessible::List)
        return;
    // Children are visited in index order; a null child is dropped by the check at the top of
    // walk.
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), found, depth + 1);
}

// Starts the walk at the given widget's own interface at depth 0, so the widget itself can be
// counted.
Found walkFrom(QWidget *top)
{
    Found found;
    walk(QAccessible::queryAccessibleInterface(top), found);
    return found;
}

} // namespace

// Each data row builds one screen in a fresh window, then walks it from the window or from the
// dialog it opened.
class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    // Owns the window; resetting it in cleanup deletes the application widgets under it.
    std::unique_ptr<QWidget> m_window;
    // Not owned here: it points at the application that showAppInWindow placed in m_window.
    CommandApp *m_app = nullptr;

    HomePage *home() const { return m_app->homePage(); }
    CommandViewModel *model() const { return m_app->viewModel(); }

    // Runs "ls -la /" and waits up to 20 s for the run to end and a DataGrid to appear under the
    // home page; the grid's dialogs can only be opened after this.
    void showsRows()
    {
        model()->commandText()->setText(QStringLiteral("ls -la /"));
        model()->executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning() && home()->findChild<DataGrid *>(), 20000);
    }
    // Returns the first visible QDialog found anywhere under the window, or nullptr when none is
    // shown.
    QDialog *visibleDialog() const
    {
        for (QDialog *dialog : m_window->findChildren<QDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

private slots:
    // Removing the SSH config file lets the settings page start with no saved servers, so the save
    // in the "ssh settings with a server" row makes the only tile.
    void init()
    {
        QFile::remove(FileUtils::getSSHConfigFilePath());
        m_window = std::make_unique<QWidget>();
        m_app = showAppInWindow(m_window.get(), QSize(1100, 760));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Rejects every dialog, stops watch mode and any run, and waits up to 20 s for idle before
    // deleting the window, so no process or timer outlives the view model.
    void cleanup()
    {
        for (QDialog *dialog : m_window->findChildren<QDialog *>())
            dialog->reject();
        model()->stopWatch();
        model()->cancelRun();
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000);
        m_window.reset();
    }

    // One row per screen; everyControlIsNamed compares these exact strings, so a new row needs a
    // matching branch there.
    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("screen");
        for (const char *screen : {"main", "main with a grid", "history and favorites", "ssh settings with a server",
                                   "interval dialog", "filter dialog", "column chooser", "export dialog"})
            QTest::addRow("%s", screen) << QString::fromLatin1(screen);
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, screen);
        QWidget *top = m_window.get();
        // Every screen except these three needs rows first, because "main with a grid" shows the
        // grid and the dialog rows open from it.
        if (screen != "main" && screen != "history and favorites" && screen != "ssh settings with a server")
            showsRows();
        // The grid is looked up before the branches and is used only by the dialog rows, which all
        // ran showsRows above.
        auto *grid = home()->findChild<DataGrid *>();
        if (screen == "history and favorites") {
            showsRows(); // a history line, with its star
            // Marks the command just run as a favourite, so its history line shows the filled
            // star.
            model()->toggleFavorite();
            home()->openHistory();
        } else if (screen == "ssh settings with a server") {
            home()->openSettings();
            auto *page = qobject_cast<SSHSettingsPage *>(m_app->currentScreen());
            QVERIFY(page);
            // Waits until the page has finished loading before typing into its fields.
            QTRY_VERIFY(!page->isLoading());
            // Fills name, host and user, then saves and waits up to 30 s for saveFinished; the
            // walk then covers the new server tile.
            const std::pair<const char *, QString> values[] = {{"nameField", "web01"}, {"hostField", "192.168.1.10"}, {"userField", "ops"}};
            for (const auto &[field, value] : values)
                QTest::keyClicks(child<QLineEdit>(page, QString::fromLatin1(field)), value);
            QSignalSpy saved(page, &SSHSettingsPage::saveFinished);
            QTest::mouseClick(child<QPushButton>(page, QStringLiteral("saveButton")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
            QVERIFY(page->findChild<QWidget *>(QStringLiteral("serverTile")));
        } else if (screen == "interval dialog") {
            // The Watch button opens the interval dialog; from here on the walk starts at that
            // dialog instead of the window.
            QTest::mouseClick(child<QPushButton>(home(), QStringLiteral("watchButton")), Qt::LeftButton);
            top = visibleDialog();
        } else if (screen == "filter dialog") {
            // Opens the filter dialog for the first column.
            grid->openFilterDialog(0);
            top = visibleDialog();
            QTest::keyClicks(top->findChild<QLineEdit *>(QStringLiteral("filterText")), QStringLiteral("root")); // its clear button shows
        } else if (screen == "column chooser") {
            grid->openColumnChooser();
            top = visibleDialog();
        } else if (screen == "export dialog") {
            grid->openExportDialog();
            top = visibleDialog();
        }
        // top is null when no dialog became visible; this fails the row instead of walking a null
        // widget.
        QVERIFY(top);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        const Found found = walkFrom(top);
        // Requiring at least three controls keeps a walk that stops early, for example at an
        // invisible root, from passing with nothing checked.
        QVERIFY2(found.controls >= 3, "the walk reaches the controls");
        // The failure message lists every unnamed control, separated by "; ".
        QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join(QStringLiteral("; "))));
    }
};

// Generates main() for the test application and runs every private slot as a test.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
