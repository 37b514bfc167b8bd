/*
 * Builds the bar at the top of a screen: an optional back button made by makeIconButton, then the
 * title label, in a horizontal row that callers extend through row(). A click on the back button
 * is forwarded as backClicked, and backButton() stays null for a bar built without one.
 */
#include "ui/title_bar.h"

#include "ui/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

QToolButton *makeIconButton(const QIcon &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setProperty("variant", QStringLiteral("icon"));
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    // An icon says nothing to a screen reader: the tooltip is the button's name. Buttons without
    // a tooltip are named by their caller.
    button->setAccessibleName(toolTip);
    // Strong focus lets Tab reach the button, since it has no text.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

TitleBar::TitleBar(const QString &title, bool withBack, QWidget *parent)
    : QFrame(parent), m_row(new QHBoxLayout(this)), m_title(new QLabel(title, this))
{
    setObjectName(QStringLiteral("titleBar"));
    setMinimumHeight(64);
    // The leading margin is 8 when the back button starts the row and 20 when the title does.
    m_row->setContentsMargins(withBack ? 8 : 20, 8, 12, 8);
    m_row->setSpacing(8);
    if (withBack) {
        m_back = makeIconButton(Icons::icon(Icons::Glyph::arrowBack, Icons::Tone::onSurface), tr("Back"), this);
        m_back->setObjectName(QStringLiteral("backButton"));
        connect(m_back, &QToolButton::clicked, this, &TitleBar::backClicked);
        m_row->addWidget(m_back);
    }
    m_title->setObjectName(QStringLiteral("titleText"));
    m_row->addWidget(m_title);
}
