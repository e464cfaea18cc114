#include "window/StatusPanels.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>

namespace kestrow {

namespace {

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
    for (const Panel clock : {Date, Time})
        layout.add(m_panels[clock], form::panelTwips(clock),
                   [this, clock] { return widestClockTexts(clock); });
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

QStringList StatusPanels::widestClockTexts(Panel panel) const
{
    // Each month's 28th, and two-digit hours morning and evening. Digits
    // stand side by side, so with every digit made the font's widest these
    // are as wide as any date or time of their formats.
    const QLocale locale;
    QStringList texts;
    if (panel == Date) {
        for (int month = 1; month <= 12; ++month)
            texts << locale.toString(QDate(QDate::currentDate().year(), month, 28),
                                     QLocale::ShortFormat);
    } else {
        texts << locale.toString(QTime(10, 0), QLocale::ShortFormat)
              << locale.toString(QTime(22, 0), QLocale::ShortFormat);
    }
    const QFontMetricsF metrics(m_panels[panel]->font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    for (QString& text : texts)
        for (QChar& c : text)
            if (c >= u'0' && c <= u'9')
                c = widest;
    return texts;
}

} // namespace kestrow
