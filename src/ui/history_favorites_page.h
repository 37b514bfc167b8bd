#pragma once

#include "ui/screen.h"

#include <QStringList>

class CommandTile;
class CommandViewModel;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

// The history and favourites screen: the recent command lines (a star marks favourites) and the
// favourites (each with a delete button). Choosing a line puts it into the command field, starts
// the run and returns; the only state of its own is the selected tab.
class HistoryFavoritesPage : public Screen {
    Q_OBJECT
public:
    explicit HistoryFavoritesPage(CommandViewModel *model, QWidget *parent = nullptr);

    void build() override;
    QWidget *initialFocus() override;

    void choose(const QString &commandLine);
    void removeFavorite(const QString &commandLine);

    QTabBar *tabs() const { return m_tabs; }
    QList<CommandTile *> historyTiles() const;
    QList<CommandTile *> favoriteTiles() const;

private:
    struct List {
        QScrollArea *area;
        QWidget *content;
        QVBoxLayout *layout;
    };
    List makeList(const QString &name);
    void fill(List &list, const QStringList &lines, bool favoritesTab);
    static QList<CommandTile *> tilesOf(const List &list);

    CommandViewModel *m_model;
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    List m_history;
    List m_favorites;
    QStringList m_shownHistory;
    QStringList m_shownFavorites;
    bool m_built = false;
    bool m_leaving = false;
};
