#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <QString>

// The colour roles of one scheme, derived from a seed colour: tonal palettes in CIELAB (tone is
// L*, the hue is the seed's), picked at the tones of the usual light and dark role tables.
struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondaryContainer, onSecondaryContainer;
    QColor surface, surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurface, onSurfaceVariant, outline, outlineVariant;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
    QColor error, onError;
    // Fixed accents that keep their meaning in both schemes.
    QColor danger, onDanger, favorite, logBackground, logText;
    // A watch's marks in the grid: the tint of a changed cell and of an added row (the text on
    // them stays onSurface), and the dimmed text of a removed row.
    QColor changedCell, addedRow, removedText;

    static ColorScheme fromSeed(const QColor &seed, bool dark);
    QPalette palette() const;
    // The style sheet of the screens (filled, text and icon buttons, fields, bars, notices).
    QString styleSheet() const;
};

// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// The application's current scheme: what icons and custom painting read. Light until applied.
class Theme {
public:
    static const QColor &seed();
    static const ColorScheme &current();
    // Makes the scheme current and gives the application its palette; returns the scheme.
    static const ColorScheme &apply(bool dark);
};

// Follows the desktop's light or dark preference: the XDG desktop portal's "color-scheme"
// setting when a portal answers (and its later changes), else the lightness of the palette
// the platform started with.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    explicit SystemAppearance(QObject *parent = nullptr);
    bool prefersDark() const { return m_dark; }

signals:
    void changed(bool dark);

private slots:
    void portalSettingChanged(const QDBusMessage &message);

private:
    void set(bool dark);
    void readPortal();
    bool m_dark = false;
};
