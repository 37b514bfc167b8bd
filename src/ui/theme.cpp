/*
 * Builds the application's colour scheme from one seed colour, light or dark, and follows the
 * desktop's light or dark preference through the freedesktop portal. ColorScheme::fromSeed takes
 * the seed's hue and chroma in Oklab and derives tonal palettes whose tones are solved for by
 * luminance in toneColor; palette() and styleSheet() then map the scheme's roles onto a QPalette
 * and a Qt style sheet. One scheme lives in a function-local static: Theme::apply overwrites it
 * and sets the application palette, Theme::current reads it. SystemAppearance starts from a guess
 * made from the platform palette, then reads the portal asynchronously and listens for its
 * changes, emitting changed only when the dark flag flips.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>
#include <cmath>

namespace {

// An Oklab colour: l is the lightness, a and b the two opponent axes; fromSeed takes hue as
// atan2(b, a) and chroma as hypot(a, b).
struct Oklab {
    double l, a, b;
};

// The sRGB encoding curve, linear below the threshold and a power curve above it; for example
// 0.002 encodes to 12.92 * 0.002 = 0.02584.
double linearToSrgb(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The inverse of linearToSrgb: for example 0.5 decodes to ((0.5 + 0.055) / 1.055)^2.4, about
// 0.214.
double srgbToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The cubes and matrix can give channels below 0 or above 1 when the colour lies outside sRGB;
// toneColor's gamut test depends on seeing those values unclamped.
void oklabToLinearRgb(const Oklab &lab, double rgb[3])
{
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

// Linearises each channel, maps it to cone-like responses, takes cube roots and maps the result to
// Oklab; the reverse of oklabToLinearRgb.
Oklab srgbToOklab(const QColor &color)
{
    const double r = srgbToLinear(color.redF()), g = srgbToLinear(color.greenF()), b = srgbToLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363531512 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s, 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Rec. 709 luminance of linear RGB, the weights WCAG uses too; white gives 0.2126 + 0.7152 +
// 0.0722 = 1.
double luminance(const double rgb[3])
{
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

// The colour of hue `hue` and chroma up to `chroma` (OKLCh, which keeps blues blue) whose
// luminance is that of lightness `tone` on the CIELAB L* scale (only the tone scale is CIELAB's:
// the colour is found by solving for its OK lightness), so tones give the same contrasts for
// every seed. The chroma is reduced until the colour fits sRGB.
QColor toneColor(double hue, double chroma, double tone)
{
    // The CIELAB L* curve inverted to a target luminance: tone 40 gives fy = 56 / 116, about
    // 0.483, and Y about 0.113; tone 100 gives 1. Below tone 8 the linear piece applies, and both
    // pieces meet there at about 0.00886.
    const double fy = (tone + 16.0) / 116.0;
    const double targetY = tone > 8.0 ? fy * fy * fy : tone / 903.3;
    double rgb[3];
    // Leaves rgb holding the colour found for chroma c and reports whether every channel lies in
    // [0, 1] within 1e-4; toneColor reads rgb after the call, so the last call made decides the
    // colour.
    const auto solve = [&](double c) {
        // Luminance grows with OK lightness at fixed hue and chroma: bisect for the target.
        double low = 0.0, high = 1.0;
        // Forty halvings narrow the lightness interval to 2^-40, far below what an 8-bit channel
        // can show.
        for (int i = 0; i < 40; ++i) {
            const double mid = (low + high) / 2.0;
            oklabToLinearRgb({mid, c * std::cos(hue), c * std::sin(hue)}, rgb);
            (luminance(rgb) < targetY ? low : high) = mid;
        }
        oklabToLinearRgb({(low + high) / 2.0, c * std::cos(hue), c * std::sin(hue)}, rgb);
        return std::all_of(rgb, rgb + 3, [](double v) { return v >= -1e-4 && v <= 1.0001; });
    };
    // When the requested chroma fits it is kept; otherwise the chroma is bisected for the largest
    // value that still fits.
    double fits = 0.0;
    if (solve(chroma)) {
        fits = chroma;
    } else {
        // low only ever takes values that passed, so it ends as the largest fitting chroma found,
        // or 0 when none passed.
        double low = 0.0, high = chroma;
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2.0;
            (solve(mid) ? low : high) = mid;
        }
        fits = low;
    }
    // Solved again because the bisection's last call may have been a failing mid, which would
    // leave rgb holding an out-of-gamut colour.
    solve(fits);
    // The 1e-4 tolerance lets small overshoots through, so each channel is clamped after encoding.
    return QColor::fromRgbF(float(std::clamp(linearToSrgb(rgb[0]), 0.0, 1.0)),
                            float(std::clamp(linearToSrgb(rgb[1]), 0.0, 1.0)),
                            float(std::clamp(linearToSrgb(rgb[2]), 0.0, 1.0)));
}

// Hue and chroma fixed, the tone alone chosen per call, so p(40) and p(90) are the same hue at two
// luminances.
struct TonalPalette {
    double hue, chroma;
    QColor operator()(double tone) const { return toneColor(hue, chroma, tone); }
};

// Takes the colour by value and returns the copy with its alpha set; alpha runs from 0 to 1.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// `over` laid over `base` at the given opacity, as one opaque colour.
QColor blend(const QColor &base, const QColor &over, double opacity)
{
    // Mixes the encoded sRGB channels, not linear light: opacity 0 gives base and 1 gives over; a
    // channel of 1.0 under 0.0 at 0.38 gives 0.62.
    const auto mix = [opacity](float a, float b) { return float(a + (b - a) * opacity); };
    return QColor::fromRgbF(mix(base.redF(), over.redF()), mix(base.greenF(), over.greenF()),
                            mix(base.blueF(), over.blueF()));
}

// Opaque colours become #rrggbb; others become rgba() with alpha as an integer from 0 to 255, the
// form Qt style sheets read.
QString css(const QColor &color)
{
    return color.alpha() == 255 ? color.name(QColor::HexRgb)
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alpha());
}

} // namespace

// The WCAG contrast ratio, from 1 to 21 and the same in either argument order; black against white
// gives 1.05 / 0.05 = 21.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto relative = [](const QColor &c) {
        const double rgb[3] = {srgbToLinear(c.redF()), srgbToLinear(c.greenF()), srgbToLinear(c.blueF())};
        return luminance(rgb);
    };
    const double la = relative(a), lb = relative(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ColorScheme ColorScheme::fromSeed(const QColor &seed, bool dark)
{
    // Only the seed's hue and chroma are used; its lightness does not matter because every role
    // colour is solved for by tone.
    const Oklab lab = srgbToOklab(seed);
    const double hue = std::atan2(lab.b, lab.a);
    const double seedChroma = std::hypot(lab.a, lab.b);
    // A chroma floor of 0.12 keeps the primary colourful even for a grey seed; the secondary,
    // neutral and neutral-variant palettes share the hue at fixed low chromas.
    const TonalPalette p{hue, std::max(seedChroma, 0.12)};
    const TonalPalette s{hue, 0.045};
    const TonalPalette n{hue, 0.008};
    const TonalPalette nv{hue, 0.018};

    ColorScheme c;
    c.dark = dark;
    // The light scheme puts dark tones on light surfaces; the dark scheme mirrors the tones
    // (primary 40 becomes 80, surface 98 becomes 6). The error, danger and favourite colours are
    // fixed and do not follow the seed.
    if (!dark) {
        c.primary = p(40), c.onPrimary = p(100), c.primaryContainer = p(90), c.onPrimaryContainer = p(10);
        c.secondaryContainer = s(90), c.onSecondaryContainer = s(10);
        c.surface = n(98), c.surfaceContainerLowest = n(100), c.surfaceContainerLow = n(96);
        c.surfaceContainer = n(94), c.surfaceContainerHigh = n(92), c.surfaceContainerHighest = n(90);
        c.onSurface = n(10), c.onSurfaceVariant = nv(30), c.outline = nv(50), c.outlineVariant = nv(80);
        c.inverseSurface = n(20), c.inverseOnSurface = n(95), c.inversePrimary = p(80);
        c.error = QColor(0xBA, 0x1A, 0x1A), c.onError = Qt::white;
        c.danger = QColor(0xD3, 0x2F, 0x2F), c.onDanger = Qt::white;
        c.favorite = QColor(0xA8, 0x70, 0x00); // a deep amber: 3:1 against the light surfaces
    } else {
        c.primary = p(80), c.onPrimary = p(20), c.primaryContainer = p(30), c.onPrimaryContainer = p(90);
        c.secondaryContainer = s(30), c.onSecondaryContainer = s(90);
        c.surface = n(6), c.surfaceContainerLowest = n(4), c.surfaceContainerLow = n(10);
        c.surfaceContainer = n(12), c.surfaceContainerHigh = n(17), c.surfaceContainerHighest = n(22);
        c.onSurface = n(90), c.onSurfaceVariant = nv(80), c.outline = nv(60), c.outlineVariant = nv(30);
        c.inverseSurface = n(90), c.inverseOnSurface = n(20), c.inversePrimary = p(40);
        c.error = QColor(0xFF, 0xB4, 0xAB), c.onError = QColor(0x69, 0x00, 0x05);
        c.danger = QColor(0xD3, 0x2F, 0x2F), c.onDanger = Qt::white;
        c.favorite = QColor(0xFF, 0xC1, 0x07);
    }
    // Amber for a change and green for an addition whatever the seed, light behind dark text and
    // deep behind light text, so the cell keeps its contrast.
    const auto hueOf = [](const QColor &color) {
        const Oklab ok = srgbToOklab(color);
        return std::atan2(ok.b, ok.a);
    };
    const TonalPalette amber{hueOf(QColor(0xFF, 0xB3, 0x00)), 0.09};
    const TonalPalette green{hueOf(QColor(0x43, 0xA0, 0x47)), 0.08};
    c.changedCell = dark ? amber(32) : amber(88);
    c.addedRow = dark ? green(26) : green(92);
    // The log colours are fixed and match the black and light green that TerminalLog's own style
    // sheet sets.
    c.removedText = c.outline;
    c.logBackground = Qt::black;
    c.logText = QColor(0xB9, 0xF6, 0xCA);
    return c;
}

QPalette ColorScheme::palette() const
{
    // setColor without a group sets every colour group; the Disabled and Inactive overrides below
    // must come after these calls or they would be overwritten.
    QPalette pal;
    const auto set = [&pal](QPalette::ColorRole role, const QColor &color) { pal.setColor(role, color); };
    set(QPalette::Window, surface);
    set(QPalette::WindowText, onSurface);
    set(QPalette::Base, dark ? surfaceContainerLow : surfaceContainerLowest);
    set(QPalette::AlternateBase, surfaceContainer);
    set(QPalette::Text, onSurface);
    set(QPalette::PlaceholderText, onSurfaceVariant);
    set(QPalette::Button, surfaceContainerHigh);
    set(QPalette::ButtonText, onSurface);
    set(QPalette::BrightText, error);
    set(QPalette::Highlight, primary);
    set(QPalette::HighlightedText, onPrimary);
    set(QPalette::Link, primary);
    set(QPalette::LinkVisited, primary);
    set(QPalette::ToolTipBase, inverseSurface);
    set(QPalette::ToolTipText, inverseOnSurface);
    set(QPalette::Light, dark ? surfaceContainerHighest : surfaceContainerLowest);
    set(QPalette::Midlight, surfaceContainerHigh);
    set(QPalette::Mid, outlineVariant);
    set(QPalette::Dark, outline);
    set(QPalette::Shadow, dark ? QColor(Qt::black) : outline);

    // Disabled colours are opaque blends of onSurface over surface: 38% for text, 12% for fills.
    const QColor disabledText = blend(surface, onSurface, 0.38);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Button, blend(surface, onSurface, 0.12));
    pal.setColor(QPalette::Disabled, QPalette::Highlight, blend(surface, onSurface, 0.12));
    pal.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    // Keeps the selection in the primary colour while the window is not active.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, primary);
    return pal;
}

QString ColorScheme::styleSheet() const
{
    // The style sheet uses translucent onSurface for disabled states, where palette() uses opaque
    // blends.
    const QColor disabledFill = withAlpha(onSurface, 0.12);
    const QColor disabledText = withAlpha(onSurface, 0.38);
    // A template whose %name% placeholders are replaced below with the scheme's colours.
    QString sheet = QStringLiteral(R"(
QFrame#titleBar { background: %surfaceContainer%; border-bottom: 1px solid %outlineVariant%; }
QLabel#titleText { font-size: 16pt; color: %onSurface%; }
QFrame#modeGroup { border: 1px solid %outline%; border-radius: 8px; background: transparent; }
QLabel#serverLabel { font-size: 9pt; font-style: italic; color: %onSurfaceVariant%; }
QPushButton[variant="filled"] {
    background: %primary%; color: %onPrimary%; border: 2px solid transparent; border-radius: 20px;
    padding: 6px 18px 6px 14px; font-weight: 600; min-height: 24px;
}
QPushButton[variant="filled"]:hover { background: %primaryHover%; }
QPushButton[variant="filled"]:pressed { background: %primaryPressed%; }
QPushButton[variant="filled"]:focus { border-color: %focusRing%; }
QPushButton[variant="filled"]:disabled { background: %disabledFill%; color: %disabledText%; }
QPushButton[variant="danger"] {
    background: %danger%; color: %onDanger%; border: 2px solid transparent; border-radius: 20px;
    padding: 6px 18px 6px 14px; font-weight: 600; min-height: 24px;
}
QPushButton[variant="danger"]:hover { background: %dangerHover%; }
QPushButton[variant="danger"]:focus { border-color: %focusRing%; }
QPushButton[variant="tonal"] {
    background: %secondaryContainer%; color: %onSecondaryContainer%; border: 2px solid transparent;
    border-radius: 20px; padding: 6px 18px 6px 14px; font-weight: 600; min-height: 24px;
}
QPushButton[variant="tonal"]:hover { background: %secondaryHover%; }
QPushButton[variant="tonal"]:focus { border-color: %focusRing%; }
QPushButton[variant="tonal"]:disabled { background: %disabledFill%; color: %disabledText%; }
QPushButton[variant="text"] {
    background: transparent; color: %primary%; border: 2px solid transparent; border-radius: 20px;
    padding: 6px 14px; font-weight: 600; min-height: 24px;
}
QPushButton[variant="text"]:hover { background: %primaryTint%; }
QPushButton[variant="text"]:focus { border-color: %primary%; }
QToolButton[variant="icon"] {
    background: transparent; border: 2px solid transparent; border-radius: 20px; padding: 6px;
}
QToolButton[variant="icon"]:hover { background: %onSurfaceTint%; }
QToolButton[variant="icon"]:pressed { background: %onSurfacePressed%; }
QToolButton[variant="icon"]:focus { border-color: %primary%; }
QLineEdit {
    background: %base%; color: %onSurface%; border: 1px solid %outline%; border-radius: 6px;
    padding: 7px 10px; selection-background-color: %primary%; selection-color: %onPrimary%;
}
QLineEdit:focus { border: 2px solid %primary%; padding: 6px 9px; }
QToolButton#favoriteButton { background: transparent; border: 2px solid transparent; border-radius: 6px; padding: 1px; }
QToolButton#favoriteButton:hover { background: %onSurfaceTint%; }
QToolButton#favoriteButton:focus { border-color: %primary%; }
QLineEdit[invalid="true"] { border: 2px solid %error%; padding: 6px 9px; }
QLabel[role="fieldLabel"] { color: %onSurfaceVariant%; font-size: 9pt; }
QLabel[role="floatingLabel"] { color: %onSurfaceVariant%; background: %base%; font-size: 8pt; padding: 0 4px; }
QLabel[role="fieldError"] { color: %error%; font-size: 9pt; }
QLabel[role="heading"] { font-weight: bold; font-size: 11pt; color: %onSurface%; }
QFrame[role="divider"] { background: %outlineVariant%; max-height: 1px; min-height: 1px; border: none; }
QTabBar::tab {
    background: transparent; color: %onSurfaceVariant%; padding: 10px 24px; border: none;
    border-bottom: 3px solid transparent; font-weight: 600;
}
QTabBar::tab:selected { color: %primary%; border-bottom-color: %primary%; }
QTabBar::tab:hover { background: %onSurfaceTint%; }
QTabBar::tab:focus { color: %primary%; }
QScrollArea { border: none; background: transparent; }
QFrame#serverTile { background: %surfaceContainerLow%; border-radius: 12px; }
QFrame#serverTile[picked="true"] { background: %secondaryContainer%; }
QToolButton#serverPicker::menu-indicator { image: none; width: 0; }
QMenu#serverPickerMenu { menu-scrollable: 1; }
QLabel#noticeText { color: %inverseOnSurface%; font-size: 10pt; }
QPushButton#noticeAction {
    background: transparent; color: %inversePrimary%; border: 2px solid transparent; border-radius: 16px;
    padding: 4px 12px; font-weight: 600; font-size: 10pt;
}
QPushButton#noticeAction:hover { background: %inversePrimaryTint%; }
QPushButton#noticeAction:focus { border-color: %inversePrimary%; }
QLabel#inUseMark {
    color: %onSecondaryContainer%; background: %secondaryContainer%; border-radius: 8px; padding: 1px 8px;
    font-size: 8pt; font-weight: 600;
}
QDialog { background: %surfaceContainerHigh%; }
QLabel#dialogTitle { font-size: 14pt; color: %onSurface%; }
)");
    // Each key is closed by % on both ends, so no key is a substring of another and the order of
    // this table does not change the result; the replacement text never contains %.
    const std::pair<const char *, QColor> roles[] = {
        {"%surfaceContainer%", surfaceContainer},
        {"%surfaceContainerHigh%", surfaceContainerHigh},
        {"%surfaceContainerLow%", surfaceContainerLow},
        {"%outlineVariant%", outlineVariant},
        {"%outline%", outline},
        {"%onSurfaceVariant%", onSurfaceVariant},
        {"%onSurfaceTint%", withAlpha(onSurface, 0.08)},
        {"%onSurfacePressed%", withAlpha(onSurface, 0.12)},
        {"%onSurface%", onSurface},
        {"%primaryHover%", blend(primary, onPrimary, 0.08)},
        {"%primaryPressed%", blend(primary, onPrimary, 0.12)},
        {"%primaryTint%", withAlpha(primary, 0.08)},
        {"%primary%", primary},
        {"%onPrimary%", onPrimary},
        {"%secondaryHover%", blend(secondaryContainer, onSecondaryContainer, 0.08)},
        {"%secondaryContainer%", secondaryContainer},
        {"%onSecondaryContainer%", onSecondaryContainer},
        {"%focusRing%", primaryContainer},
        {"%disabledFill%", disabledFill},
        {"%disabledText%", disabledText},
        {"%dangerHover%", blend(danger, onDanger, 0.08)},
        {"%danger%", danger},
        {"%onDanger%", onDanger},
        {"%base%", dark ? surfaceContainerLow : surfaceContainerLowest},
        {"%error%", error},
        {"%inverseSurface%", inverseSurface},
        {"%inverseOnSurface%", inverseOnSurface},
        {"%inversePrimaryTint%", withAlpha(inversePrimary, 0.12)},
        {"%inversePrimary%", inversePrimary},
    };
    // Plain substring replacement over the whole sheet; a placeholder missing from this table
    // stays in the text unchanged.
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1String(name), css(color));
    return sheet;
}

const QColor &Theme::seed()
{
    // The single seed every scheme is built from.
    static const QColor indigo(0x3F, 0x51, 0xB5);
    return indigo;
}

namespace {
ColorScheme &currentScheme()
{
    // Built on first use as the light scheme; apply assigns into this same object, so references
    // that current() returned earlier see the new colours.
    static ColorScheme scheme = ColorScheme::fromSeed(Theme::seed(), false);
    return scheme;
}
} // namespace

const ColorScheme &Theme::current()
{
    return currentScheme();
}

const ColorScheme &Theme::apply(bool dark)
{
    // Rebuilds the stored scheme and sets the application palette; this function does not set a
    // style sheet.
    ColorScheme &scheme = currentScheme();
    scheme = ColorScheme::fromSeed(seed(), dark);
    QApplication::setPalette(scheme.palette());
    return scheme;
}

namespace {
// Names of the freedesktop portal's Settings interface and of the appearance color-scheme key.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Older portals wrap the value of Read in one more variant.
QVariant unwrap(QVariant value)
{
    // Strips QDBusVariant layers until a plain value is left, however deep the nesting.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

SystemAppearance::SystemAppearance(QObject *parent) : QObject(parent)
{
    // The platform's own palette, before the application sets its own.
    const QPalette platform = QGuiApplication::palette();
    // Dark is guessed when the window background is darker than the window text.
    m_dark = platform.color(QPalette::Window).lightness() < platform.color(QPalette::WindowText).lightness();

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the guess stands and no portal is consulted.
    if (!bus.isConnected())
        return;
    // The whole message: a slot with a QDBusVariant parameter does not connect here.
    bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QDBusMessage)));
    // Connected before the first Read, so a change sent after the Read goes out is still caught.
    readPortal();
}

void SystemAppearance::readPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                       QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    // Asynchronous so that a slow or missing portal never delays the first window.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error reply, a timeout or an empty reply leaves the current value as it is.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const uint preference = unwrap(reply.arguments().constFirst()).toUInt();
        // Under the portal's appearance settings, 1 means prefer dark and 2 prefer light; 0 (no
        // preference) and any other value keep the current value.
        if (preference == 1 || preference == 2)
            set(preference == 1);
    });
}

void SystemAppearance::portalSettingChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    // SettingChanged carries three arguments: the namespace, the key and the value.
    if (args.size() != 3)
        return;
    const QString group = args[0].toString(), key = args[1].toString();
    const QVariant value = args[2];
    if (group != kAppearance || key != kColorScheme)
        return;
    const uint preference = unwrap(value).toUInt();
    if (preference == 1 || preference == 2)
        set(preference == 1);
}

void SystemAppearance::set(bool dark)
{
    // Emits changed only when the value actually flips, so repeated reports of the same preference
    // do nothing.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed(dark);
}
