#pragma once

#include <QIcon>
#include <QString>

// Icons drawn from the bundled Material Icons font (src/ui/resources/fonts), so they look the
// same on every desktop and stay sharp at any size. Colours are read from the current theme at
// paint time, so icons follow a switch between light and dark.
namespace Icons {

// Codepoints of the font's glyphs.
enum class Glyph : char16_t {
    arrowBack = 0xe5c4,
    arrowDropDown = 0xe5c5,
    cancel = 0xe5c9,
    clear = 0xe14c,
    contentCopy = 0xe14d,
    remove = 0xe872, // the "delete" glyph: delete is a keyword
    edit = 0xe3c9,
    history = 0xe889,
    login = 0xea77,
    playArrow = 0xe037,
    save = 0xe161,
    schedule = 0xe8b5,
    settings = 0xe8b8,
    star = 0xe838,
    starBorder = 0xe83a,
    stop = 0xe047,
};

// Which colour of the current scheme a glyph takes; disabled icons take the disabled colour.
enum class Tone { onSurface, onSurfaceVariant, primary, onPrimary, onSecondaryContainer, onDanger, danger, favorite, white };

QIcon icon(Glyph glyph, Tone tone = Tone::onSurfaceVariant);
// The family name of the loaded icon font (loads it on first use).
QString fontFamily();
// The glyph's name, as QIcon::name() reports it ("star", "star_border", ...).
QString name(Glyph glyph);

} // namespace Icons
