// StatusPanels: the status bar's three panels, left to right the port state,
// the date and the time, and the clock that keeps the last two current.
// Sunken panel frames, the text centred; the form places them (FormLayout.h).
#pragma once

#include "window/FormLayout.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>

class QLabel;
class QStatusBar;

namespace kestrow {

inline constexpr std::chrono::milliseconds kClockTick{1000};

class StatusPanels : public QObject
{
    Q_OBJECT

public:
    // The panels Panel1 to Panel3 in `bar`, the clock running.
    explicit StatusPanels(QStatusBar* bar);

    // At their places in the bar; panel 1 must show each of `states` whole.
    void addTo(FormLayout& layout, FormLayout::Texts states);

    // Panel 1; the tooltip names the device behind the port, if there is one.
    void showPortState(const QString& state, const QString& device);

private:
    enum Panel
    {
        State,
        Date,
        Time
    };

    void showNow();
    QStringList widestClockTexts(Panel panel) const;

    std::array<QLabel*, 3> m_panels{};
    QTimer m_clock;
};

} // namespace kestrow
