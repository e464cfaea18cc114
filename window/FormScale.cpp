#include "window/FormScale.h"

#include "window/FormLayout.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrow::form {

namespace {

// A line edit keeps these inside its frame, besides its text margins.
constexpr int kLineEditHorizontalMargin = 2;
constexpr int kLineEditVerticalMargin = 1;
// The style draws a list's current entry one pixel in from each side.
constexpr int kComboLabelInset = 1;
constexpr double kScaleStep = 1.0 / 64;

QSize labelRoom(const QLabel& label, const QRect& rect)
{
    // A frame's width is among the contents margins.
    QRect room = QRect(QPoint(), rect.size())
                     .marginsRemoved(label.contentsMargins())
                     .adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    // A framed label with no indent of its own indents by half an "x" on the
    // side it is aligned to.
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0)
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    if (indent > 0) {
        if (label.alignment() & (Qt::AlignLeft | Qt::AlignRight))
            room.setWidth(room.width() - indent);
        if (label.alignment() & (Qt::AlignTop | Qt::AlignBottom))
            room.setHeight(room.height() - indent);
    }
    return room.size();
}

QSize buttonRoom(const QPushButton& button, const QRect& rect)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(QPoint(), rect.size());
    if (button.autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button.isFlat())
        option.features |= QStyleOptionButton::Flat;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).size();
}

QSize listRoom(const QComboBox& list, const QRect& rect)
{
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.rect = QRect(QPoint(), rect.size());
    option.editable = list.isEditable();
    option.frame = list.hasFrame();
    option.subControls = QStyle::SC_All;
    const QRect field = list.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, &list);
    return field.adjusted(kComboLabelInset, 0, -kComboLabelInset, 0).size();
}

QSize entryRoom(const QLineEdit& entry, const QRect& rect)
{
    QStyleOptionFrame option;
    option.initFrom(&entry);
    option.rect = QRect(QPoint(), rect.size());
    option.lineWidth =
        entry.hasFrame() ? entry.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &entry)
                         : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QMargins margins = entry.textMargins();
    return entry.style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, &entry)
        .adjusted(kLineEditHorizontalMargin + margins.left(),
                  kLineEditVerticalMargin + margins.top(),
                  -kLineEditHorizontalMargin - margins.right(),
                  -kLineEditVerticalMargin - margins.bottom())
        .size();
}

QSize frameCaptionRoom(const QGroupBox& frame, const QRect& rect)
{
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.rect = QRect(QPoint(), rect.size());
    option.text = frame.title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect caption = frame.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                        QStyle::SC_GroupBoxLabel, &frame);
    // The caption may run from where the style starts it to as far from the
    // other corner.
    return {rect.width() - 2 * std::max(caption.left(), 0), caption.height()};
}

struct Need
{
    const QWidget* control;
    QRect twips;
    QSizeF text;
};

} // namespace

double fontScale(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double width = metrics.horizontalAdvance(letters) / double(letters.size());
    return std::max({1.0, width / kDesignCharWidth, metrics.height() / kDesignCharHeight});
}

QSize textRoom(const QWidget& control, const QRect& rect)
{
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return labelRoom(*label, rect);
    if (const auto* button = qobject_cast<const QPushButton*>(&control))
        return buttonRoom(*button, rect);
    if (const auto* list = qobject_cast<const QComboBox*>(&control))
        return listRoom(*list, rect);
    if (const auto* entry = qobject_cast<const QLineEdit*>(&control))
        return entryRoom(*entry, rect);
    if (const auto* frame = qobject_cast<const QGroupBox*>(&control))
        return frameCaptionRoom(*frame, rect);
    return rect.size();
}

QStringList widestDates(const QFontMetricsF& metrics, const QLocale& locale, int year)
{
    const auto text = [&locale](QDate day) { return locale.toString(day, QLocale::ShortFormat); };
    int widestDay = 1;
    for (int day = 1; day <= 31; ++day)
        if (metrics.horizontalAdvance(text(QDate(year, 1, day))) >
            metrics.horizontalAdvance(text(QDate(year, 1, widestDay))))
            widestDay = day;
    QStringList dates;
    for (int month = 1; month <= 12; ++month) {
        const QDate first(year, month, 1);
        dates << text(QDate(year, month, std::min(widestDay, first.daysInMonth())));
    }
    return dates;
}

QStringList widestTimes(const QFontMetricsF& metrics, const QLocale& locale)
{
    const auto text = [&locale](QTime time) { return locale.toString(time, QLocale::ShortFormat); };
    constexpr int kAnyHour = 10;
    int widestMinute = 0;
    for (int minute = 0; minute < 60; ++minute)
        if (metrics.horizontalAdvance(text(QTime(kAnyHour, minute))) >
            metrics.horizontalAdvance(text(QTime(kAnyHour, widestMinute))))
            widestMinute = minute;
    QStringList times;
    for (int hour = 0; hour < 24; ++hour)
        times << text(QTime(hour, widestMinute));
    return times;
}

double fittingScale(double from, std::span<const Holds> controls)
{
    // The texts' sizes do not change with the scale; the room does.
    std::vector<Need> needs;
    needs.reserve(controls.size());
    for (const Holds& holds : controls) {
        const QFontMetricsF metrics(holds.control->font());
        double width = 0;
        for (const QString& text : holds.texts)
            width = std::max(width, std::ceil(metrics.horizontalAdvance(text)));
        needs.push_back({holds.control, holds.twips, {width, std::ceil(metrics.height())}});
    }
    const auto allFit = [&needs](double scale) {
        return std::all_of(needs.begin(), needs.end(), [scale](const Need& need) {
            const QSize room = textRoom(*need.control, scaled(need.twips, scale));
            return room.width() >= need.text.width() && room.height() >= need.text.height();
        });
    };
    double scale = std::max(from, 1.0);
    while (scale < kLargestScale && !allFit(scale))
        scale += kScaleStep;
    return std::min(scale, kLargestScale);
}

} // namespace kestrow::form
