// The form of frmMain, as it is drawn: every control's place and size in
// twips, its caption and its tab index. 15 twips make one pixel at 96 dpi.
//
// The twips were drawn for a narrow 8-point dialog font. A window with a
// wider font draws them at a scale (FormScale.h): every place and size is
// multiplied by the same factor, so the form keeps its proportions.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cmath>
#include <string_view>

namespace kestrow::form {

inline constexpr int kTwipsPerPixel = 15;

// Pixels for a distance in twips at a scale of the form (1: as drawn).
inline int pixels(int twips, double scale = 1.0)
{
    return static_cast<int>(std::lround(twips * scale / kTwipsPerPixel));
}

// Both edges are rounded, not the size, so that controls drawn edge to edge
// stay edge to edge at any scale.
inline QRect scaled(const QRect& twips, double scale = 1.0)
{
    const int left = pixels(twips.left(), scale);
    const int top = pixels(twips.top(), scale);
    return {left, top, pixels(twips.left() + twips.width(), scale) - left,
            pixels(twips.top() + twips.height(), scale) - top};
}

struct Control
{
    std::string_view name;
    std::string_view inside; // empty: the window's client area
    int left, top, width, height;
    std::string_view text;
    int tabIndex;

    constexpr QRect twips() const { return {left, top, width, height}; }
    QString objectName() const { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
    QRect rect(double scale = 1.0) const { return scaled(twips(), scale); }
};

inline constexpr int kClientWidth = 6165;
inline constexpr int kClientHeight = 4995;

inline QSize clientSize(double scale = 1.0)
{
    return {pixels(kClientWidth, scale), pixels(kClientHeight, scale)};
}

// clang-format off
inline constexpr std::array kControls{
    //      name            inside    left   top  width height  text                tab
    Control{"Frame1",        "",        120,    0, 5915,  735, "Port Setting",        1},
    Control{"Label3",        "Frame1",  240,  300,  735,  255, "COM No.: ",           4},
    Control{"cmbPortName",   "Frame1", 1080,  240, 1000,  315, "",                    6},
    Control{"Label4",        "Frame1", 2280,  300,  855,  255, "Baud Rate: ",         5},
    Control{"cmbBaud",       "Frame1", 3120,  240, 1280,  315, "",                    0},
    Control{"cmdSwitchPort", "Frame1", 4680,  240,  975,  315, "Open Port",           2},
    Control{"Frame2",        "",        120,  720, 5915, 3975, "",                    7},
    Control{"txtInput",      "Frame2",  120,  240, 4335,  405, "",                   10},
    Control{"cmdDF",         "Frame2", 4680,  240,  975,  315, "Settings",            8},
    Control{"txtData",       "Frame2",  120,  720, 5650, 3015, "",                    9},
    Control{"cmdReset",      "Frame2", 4320, 3240,  975,  315, "HReset",             11},
    Control{"StatusBar",     "",          0, 4725, 6165,  270, "",                    3},
};
// clang-format on

// consteval: a misspelt name fails the build instead of running.
consteval const Control& control(std::string_view name)
{
    for (const Control& c : kControls)
        if (c.name == name)
            return c;
    throw "unknown control";
}

// Status bar panels, left to right: port state text, date, time (twips).
inline constexpr std::array kPanelWidths{3000, 1500, 1500};

// Panel n (from 0) inside the status bar, in twips.
constexpr QRect panelTwips(std::size_t n)
{
    int left = 0;
    for (std::size_t i = 0; i < n; ++i)
        left += kPanelWidths[i];
    return {left, 0, kPanelWidths[n], control("StatusBar").height};
}

} // namespace kestrow::form
