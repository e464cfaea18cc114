#include "window/StatusPanels.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>

namespace kestrow {

namespace {

enum Panel
{
    State,
    Date,
    Time
};

// The locale's short time format without its seconds, if it has any (the C
// locale's does): "HH:mm:ss" gives "HH:mm", "h:mm:ss AP" gives "h:mm AP".
QString minuteFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype from = format.indexOf(u's');
    if (from < 0)
        return format;
    qsizetype to = from;
    while (to < format.size() && format.at(to) == u's')
        ++to;
    // The separator before the seconds goes with them.
    if (from > 0 && !QStringView(u"Hhm").contains(format.at(from - 1)))
        --from;
    return format.remove(from, to - from);
}

// Digits stand side by side, so a text with every digit made the font's
// widest is at least as wide as any date or time of its format.
QString withWidestDigits(const QFontMetricsF& metrics, QString text)
{
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    for (QChar& c : text)
        if (c >= u'0' && c <= u'9')
            c = widest;
    return text;
}

} // namespace

StatusPanels::StatusPanels(QStatusBar* bar) : QObject(bar)
{
    for (std::size_t n = 0; n < m_panels.size(); ++n) {
        m_panels[n] = new QLabel(bar);
        m_panels[n]->setObjectName(QStringLiteral("Panel%1").arg(n + 1));
        m_panels[n]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_panels[n]->setAlignment(Qt::AlignCenter);
    }
    connect(&m_clock, &QTimer::timeout, this, &StatusPanels::showNow);
    showNow();
    m_clock.start(kClockTick);
}

void StatusPanels::addTo(FormLayout& layout, FormLayout::Texts states)
{
    layout.add(m_panels[State], form::panelTwips(State), std::move(states));
    layout.add(m_panels[Date], form::panelTwips(Date), [this] { return widestDates(); });
    layout.add(m_panels[Time], form::panelTwips(Time), [this] { return widestTimes(); });
}

void StatusPanels::showPortState(const QString& state, const QString& device)
{
    m_panels[State]->setText(state);
    m_panels[State]->setToolTip(device.isEmpty() ? QString() : QStringLiteral("Device: ") + device);
}

void StatusPanels::showNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    // QLabel tells a screen reader of a new text only, not of the same again.
    m_panels[Date]->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_panels[Time]->setText(locale.toString(now.time(), QLocale::ShortFormat));
    // A screen reader is told of every change to a label's name, which is
    // its text unless it has a name of its own. The time panel is named to
    // the minute, so that a locale that shows seconds does not announce one
    // every second.
    const QString minute = locale.toString(now.time(), minuteFormat(locale));
    if (m_panels[Time]->accessibleName() != minute)
        m_panels[Time]->setAccessibleName(minute);
}

QStringList StatusPanels::widestDates() const
{
    // Day 28 has as many digits as any day; month names differ, so each
    // month counts.
    const QFontMetricsF metrics(m_panels[Date]->font());
    const QLocale locale;
    const int year = QDate::currentDate().year();
    QStringList dates;
    for (int month = 1; month <= 12; ++month)
        dates << withWidestDigits(metrics,
                                  locale.toString(QDate(year, month, 28), QLocale::ShortFormat));
    return dates;
}

QStringList StatusPanels::widestTimes() const
{
    // Two-digit hours, morning and evening, for 12- and 24-hour formats.
    const QFontMetricsF metrics(m_panels[Time]->font());
    const QLocale locale;
    return {withWidestDigits(metrics, locale.toString(QTime(10, 0), QLocale::ShortFormat)),
            withWidestDigits(metrics, locale.toString(QTime(22, 0), QLocale::ShortFormat))};
}

} // namespace kestrow
