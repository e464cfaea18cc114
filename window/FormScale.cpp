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

// Digits stand side by side, so a text with every ASCII digit made the
// font's widest is at least as wide as any date or time of its format.
// Formatting each day and minute instead costs 0.6 ms at start-up.
QString withWidestDigits(const QFontMetricsF& metrics, QString text)
{
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    for (QChar& c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = widest;
    return text;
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

QString widestOf(const QFontMetricsF& metrics, const QStringList& texts)
{
    QString widest;
    qreal widestWidth = -1;
    for (const QString& text : texts) {
        const qreal width = metrics.horizontalAdvance(text);
        if (width > widestWidth) {
            widestWidth = width;
            widest = text;
        }
    }
    return widest;
}

QStringList widestDates(const QFontMetricsF& metrics, const QLocale& locale, int year)
{
    // Day 28: as many digits as any day has. Month names differ, so each
    // month counts.
    QStringList dates;
    for (int month = 1; month <= 12; ++month)
        dates << withWidestDigits(metrics,
                                  locale.toString(QDate(year, month, 28), QLocale::ShortFormat));
    return dates;
}

QStringList widestTimes(const QFontMetricsF& metrics, const QLocale& locale)
{
    // Two-digit hours both morning and evening, in 12- and 24-hour formats.
    return {withWidestDigits(metrics, locale.toString(QTime(10, 0), QLocale::ShortFormat)),
            withWidestDigits(metrics, locale.toString(QTime(22, 0), QLocale::ShortFormat))};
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
    const auto fits = [](const Need& need, double scale) {
        const QSize room = textRoom(*need.control, scaled(need.twips, scale));
        return room.width() >= need.text.width() && room.height() >= need.text.height();
    };
    // Each control raises the scale from where the ones before it left it:
    // a style query per step of one control, not of all (about 1 ms less at
    // start-up). Edges rounded at a larger scale can cost a control the
    // pixel it had, so the pass repeats until none needs more.
    double scale = std::max(from, 1.0);
    bool raised = true;
    while (raised && scale < kLargestScale) {
        raised = false;
        for (const Need& need : needs) {
            while (scale < kLargestScale && !fits(need, scale)) {
                scale += kScaleStep;
                raised = true;
            }
        }
    }
    return std::min(scale, kLargestScale);
}

} // namespace kestrow::form
