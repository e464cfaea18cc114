// The form of frmMain, as it is drawn: every control's place and size in
// twips, the control it stands inside, its caption and its tab index. 15
// twips make one pixel at 96 dpi.
//
// The twips were drawn for a narrow 8-point dialog font. FormLayout draws
// them at one scale for the whole form, so that it keeps its proportions:
// the least scale at which every control shows its texts whole, and never
// below the form as drawn. The size a control needs for a text is its
// style's answer (QStyle::sizeFromContents, the control's minimum size
// hint, its frame and margins) for that text as the font measures it.
//
// The layout fits again whenever Qt lays the window out anew: at a change
// of the window's font or style, and at a change of its screen or of that
// screen's dots per inch (followScreen).
#pragma once

#include <QLayout>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QWindow;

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

namespace kestrow {

class FormLayout : public QLayout
{
    Q_OBJECT

public:
    // Every text a control must show whole, asked at each fit; by default
    // its caption in the form.
    using Texts = std::function<QStringList()>;

    explicit FormLayout(QWidget* form);

    // The control named and captioned after the row, inside the control the
    // row names (added before it).
    template <typename Widget>
    Widget* add(Widget* control, const form::Control& row, Texts texts = {})
    {
        addRow(control, row, std::move(texts));
        return control;
    }
    // A control at `twips` inside its parent, a control of the form.
    void add(QWidget* control, const QRect& twips, Texts texts = {});
    // Focus runs through the rows' controls in tab-index order, leaving out
    // those that take no focus from the keyboard.
    void chainFocusInTabOrder();
    // Fits again when the window moves to another screen or its screen's
    // dots per inch change, which changes what a font measures.
    void followScreen(QWindow* window);

    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    // An item added other than by add() has no place in the form.
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

signals:
    // Every control stands where the scale in use puts it.
    void placed();

protected:
    // The window's font or style changed: the controls are measured again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed
    {
        std::unique_ptr<QLayoutItem> item;
        QRect twips; // in the form's client area
        Texts texts;
        int tabIndex = -1;
    };

    void addRow(QWidget* control, const form::Control& row, Texts texts);
    // Measures the controls again and places them anew.
    void refit();
    double scale() const;

    std::vector<Placed> m_controls;
    // 0 until the controls have been measured in the fonts and style in use;
    // kept while Qt lays the window out again for any other reason.
    mutable double m_scale = 0;
};

} // namespace kestrow
