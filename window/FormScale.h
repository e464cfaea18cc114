// The scale at which the window draws its form (FormLayout.h) for the font
// in use, the way dialog units scale a dialog.
//
// The twips were drawn for MS Sans Serif 8 pt, whose dialog base units at
// 96 dpi are 6 x 13 pixels: the average width of the letters A-Z and a-z, and
// the font's height. A font with larger units scales the whole form by the
// larger of the two ratios; a smaller font leaves it as drawn. The frames,
// arrows and margins that the style adds do not grow with the font, so the
// scale then rises further, in small steps, until every text the form must
// show fits its control whole. All of it is in logical pixels, so a screen
// scale factor changes nothing here.
#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>

#include <span>

class QFontMetricsF;
class QLocale;
class QWidget;

namespace kestrow::form {

inline constexpr double kDesignCharWidth = 6.0;
inline constexpr double kDesignCharHeight = 13.0;
// Far beyond any desktop font; only a broken style would get there.
inline constexpr double kLargestScale = 8.0;

// The font's dialog base units against the design font's; never below 1.
double fontScale(const QFont& font);

// One control and every text it must show whole: a caption, each entry of a
// list, each text a panel can take.
struct Holds
{
    const QWidget* control = nullptr;
    QRect twips; // its place in the form
    QStringList texts;
};

// The room a control placed at `rect` gives its text, as its kind and the
// style draw it: a label inside its frame, a button inside its bevel, a list
// beside its arrow, an entry box inside its margins, a frame's caption
// between its corners. Labels, buttons, lists, entry boxes and frames only.
QSize textRoom(const QWidget& control, const QRect& rect);

// Texts as wide as anything the clock panels can show, as `locale` writes
// a short date (each month of `year`) or a short time.
QStringList widestDates(const QFontMetricsF& metrics, const QLocale& locale, int year);
QStringList widestTimes(const QFontMetricsF& metrics, const QLocale& locale);

// The text of `texts` that `metrics` draws widest.
QString widestOf(const QFontMetricsF& metrics, const QStringList& texts);

// The least scale, from `from` up, at which every control holds all its texts.
double fittingScale(double from, std::span<const Holds> controls);

} // namespace kestrow::form
