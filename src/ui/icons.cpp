/*
 * Draws each icon as a single glyph of the bundled icon font through a custom QIcon engine, so it
 * is rendered as text at whatever size is asked for. icon() wraps a glyph and a tone in a
 * GlyphIconEngine. On every paint the engine gets the family from fontFamily(), which registers
 * the font once and remembers its name, and the colour from toneColor() for the scheme current at
 * that moment. pixmap() and scaledPixmap() both paint through paint() onto a transparent pixmap,
 * and iconName() reports name() of the glyph.
 */
#include "ui/icons.h"

#include "ui/theme.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace Icons {
namespace {

QColor toneColor(Tone tone, QIcon::Mode mode)
{
    const ColorScheme &scheme = Theme::current();
    // Any disabled icon, whatever its tone, takes onSurface at 38% opacity.
    if (mode == QIcon::Disabled) {
        QColor disabled = scheme.onSurface;
        disabled.setAlphaF(0.38f);
        return disabled;
    }
    switch (tone) {
    case Tone::onSurface:
        return scheme.onSurface;
    case Tone::onSurfaceVariant:
        return scheme.onSurfaceVariant;
    case Tone::primary:
        return scheme.primary;
    case Tone::onPrimary:
        return scheme.onPrimary;
    case Tone::onSecondaryContainer:
        return scheme.onSecondaryContainer;
    case Tone::onDanger:
        return scheme.onDanger;
    case Tone::danger:
        return scheme.danger;
    case Tone::favorite:
        return scheme.favorite;
    case Tone::white:
        return Qt::white;
    }
    // Reached only for a Tone value outside the listed ones.
    return scheme.onSurface;
}

class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(Glyph glyph, Tone tone) : m_glyph(glyph), m_tone(tone) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QFont font(fontFamily());
        // The glyphs are drawn on a square em box; fill the smaller side of the target.
        font.setPixelSize(std::max(1, std::min(rect.width(), rect.height())));
        font.setHintingPreference(QFont::PreferNoHinting);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(font);
        painter->setPen(toneColor(m_tone, mode));
        // The glyph's enum value is its codepoint, drawn as one UTF-16 character centred in the
        // target.
        painter->drawText(rect, Qt::AlignCenter, QString(QChar(char16_t(m_glyph))));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pix(size);
        pix.fill(Qt::transparent);
        QPainter painter(&pix);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pix;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Painted in device pixels: 16×16 at scale 2 gives a 32×32 pixmap that lays out as 16×16
        // once its ratio is set.
        QPixmap pix(size * scale);
        pix.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the ratio is set and the pixmap returned.
            QPainter painter(&pix);
            paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        pix.setDevicePixelRatio(scale);
        return pix;
    }

    // Copies only glyph and tone; the colour is still read at paint time, so a clone follows the
    // theme too.
    QIconEngine *clone() const override { return new GlyphIconEngine(m_glyph, m_tone); }
    QString key() const override { return QStringLiteral("quorlen-glyph"); }
    QString iconName() override { return name(m_glyph); }

private:
    Glyph m_glyph;
    Tone m_tone;
};

} // namespace

QString fontFamily()
{
    // Initialised once, on the first call; if the font fails to register, the family list is empty
    // and the name "Material Icons" is used instead.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/quorlen/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.constFirst();
    }();
    return family;
}

QIcon icon(Glyph glyph, Tone tone)
{
    return QIcon(new GlyphIconEngine(glyph, tone));
}

QString name(Glyph glyph)
{
    switch (glyph) {
    case Glyph::arrowBack:
        return QStringLiteral("arrow_back");
    case Glyph::arrowDropDown:
        return QStringLiteral("arrow_drop_down");
    case Glyph::cancel:
        return QStringLiteral("cancel");
    case Glyph::clear:
        return QStringLiteral("clear");
    case Glyph::contentCopy:
        return QStringLiteral("content_copy");
    case Glyph::remove:
        return QStringLiteral("delete");
    case Glyph::edit:
        return QStringLiteral("edit");
    case Glyph::history:
        return QStringLiteral("history");
    case Glyph::login:
        return QStringLiteral("login");
    case Glyph::playArrow:
        return QStringLiteral("play_arrow");
    case Glyph::save:
        return QStringLiteral("save");
    case Glyph::schedule:
        return QStringLiteral("schedule");
    case Glyph::settings:
        return QStringLiteral("settings");
    case Glyph::star:
        return QStringLiteral("star");
    case Glyph::starBorder:
        return QStringLiteral("star_border");
    case Glyph::stop:
        return QStringLiteral("stop");
    }
    // An empty name for a value outside the enum.
    return {};
}

} // namespace Icons
