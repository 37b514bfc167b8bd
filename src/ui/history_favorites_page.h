#pragma once

#include "ui/screen.h"

#include <QStringList>

class CommandLinesModel;
class CommandViewModel;
class QListView;
class QStackedWidget;
class QTabBar;

// The history and favourites screen: the recent command lines (a star marks favourites) and the
// favourites (each with a delete button). Choosing a line puts it into the command field, starts
// the run and returns; the only state of its own is the selected tab. Both lists are item views,
// so a list of any length costs only the lines in sight.
class HistoryFavoritesPage : public Screen {
    Q_OBJECT
public:
    // Of a History line: whether its command line is a favourite (the star).
    static constexpr int FavoriteRole = Qt::UserRole + 1;

    explicit HistoryFavoritesPage(CommandViewModel *model, QWidget *parent = nullptr);

    void build() override;
    QWidget *initialFocus() override;

    void choose(const QString &commandLine);
    void removeFavorite(const QString &commandLine);

    QTabBar *tabs() const { return m_tabs; }
    QListView *historyList() const { return m_historyView; }
    QListView *favoritesList() const { return m_favoritesView; }
    // Where a line's trailing mark or delete button is drawn, in its list's viewport.
    static QRect trailingRect(const QRect &lineRect);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *makeList(const QString &name, CommandLinesModel *lines, bool deleteButtons);
    void showLines(QListView *view, CommandLinesModel *lines, QStringList shown, QList<bool> marks);
    // A click or Enter on a line: choose it, or remove it when it hits a delete button.
    void act(QListView *view, int row, bool onTrailing);

    CommandViewModel *m_model;
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    CommandLinesModel *m_historyLines;
    CommandLinesModel *m_favoriteLines;
    QListView *m_historyView;
    QListView *m_favoritesView;
    QStringList m_shownHistory;
    QStringList m_shownFavorites;
    int m_pressedRow = -1;
    bool m_built = false;
    bool m_leaving = false;
};
