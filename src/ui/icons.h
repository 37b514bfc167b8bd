#pragma once

#include <QIcon>
#include <QString>

// Icons drawn from the bundled Material Icons font (src/ui/resources/fonts), so they look the
// same on every desktop and stay sharp at any size. Colours are read from the current theme at
// paint time, so icons follow a switch between light and dark.
namespace Icons {

// Codepoints of the font's glyphs.
enum class Glyph : char16_t {
    ArrowBack = 0xe5c4,
    ArrowDropDown = 0xe5c5,
    Cancel = 0xe5c9,
    Clear = 0xe14c,
    ContentCopy = 0xe14d,
    Delete = 0xe872,
    Edit = 0xe3c9,
    History = 0xe889,
    Login = 0xea77,
    PlayArrow = 0xe037,
    Save = 0xe161,
    Schedule = 0xe8b5,
    Settings = 0xe8b8,
    Star = 0xe838,
    StarBorder = 0xe83a,
    Stop = 0xe047,
};

// Which colour of the current scheme a glyph takes; disabled icons take the disabled colour.
enum class Tone { OnSurface, OnSurfaceVariant, Primary, OnPrimary, OnSecondaryContainer, OnDanger, Danger, Favorite, White };

QIcon icon(Glyph glyph, Tone tone = Tone::OnSurfaceVariant);
// The family name of the loaded icon font (loads it on first use).
QString fontFamily();
// The glyph's name, as QIcon::name() reports it ("star", "star_border", ...).
QString name(Glyph glyph);

} // namespace Icons
