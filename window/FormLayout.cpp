#include "window/FormLayout.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QWidgetItem>
#include <QWindow>

#include <algorithm>

namespace kestrow {

namespace {

// Edges are rounded, so a scale that gives a control its size exactly may
// give it a pixel less; the fit then rises in steps this small.
constexpr double kScaleStep = 1.0 / 256;

QStringList ownTexts(const QWidget& control)
{
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return {label->text()};
    if (const auto* button = qobject_cast<const QPushButton*>(&control))
        return {button->text()};
    QStringList entries;
    if (const auto* list = qobject_cast<const QComboBox*>(&control))
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
    return entries;
}

// The size at which `control` shows each of `texts` whole, as its frame and
// its style add to the text.
QSize need(const QWidget& control, const QStringList& texts)
{
    const QFontMetricsF metrics(control.font());
    qreal width = 0;
    for (const QString& text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    const QSize text(qCeil(width), qCeil(metrics.height()));
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        const int margins = 2 * label->margin();
        return text.grownBy(label->contentsMargins()) + QSize(margins, margins);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        // The option carries no caption: a style may want a captioned button
        // wider than its caption needs, and the form has its own widths.
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
    }
    if (const auto* list = qobject_cast<const QComboBox*>(&control)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.frame = list->hasFrame();
        option.editable = list->isEditable();
        return list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, list);
    }
    // A frame's title and a line of typed text, as the control asks for them.
    if (qobject_cast<const QGroupBox*>(&control) || qobject_cast<const QLineEdit*>(&control))
        return control.minimumSizeHint();
    return {};
}

} // namespace

FormLayout::FormLayout(QWidget* form) : QLayout(form)
{
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetFixedSize);
}

FormLayout::~FormLayout() = default;

void FormLayout::add(QWidget* control, const form::Control& row, Texts texts)
{
    control->setObjectName(row.objectName());
    QWidget* parent = parentWidget();
    if (!row.inside.empty())
        parent = parent->findChild<QWidget*>(
            QString::fromLatin1(row.inside.data(), qsizetype(row.inside.size())));
    Q_ASSERT(parent);
    control->setParent(parent);
    add(control, row.twips(), std::move(texts));
    m_controls.back().tabIndex = row.tabIndex;
}

void FormLayout::add(QWidget* control, const QRect& twips, Texts texts)
{
    QPoint parentTwips;
    for (const Placed& entry : m_controls)
        if (entry.item->widget() == control->parentWidget())
            parentTwips = entry.twips.topLeft();
    m_controls.push_back({std::make_unique<QWidgetItem>(control), twips.translated(parentTwips),
                          parentTwips, -1, std::move(texts)});
    invalidate();
}

void FormLayout::chainFocusInTabOrder() const
{
    std::vector<const Placed*> rows;
    for (const Placed& entry : m_controls)
        if (entry.tabIndex >= 0 && (entry.item->widget()->focusPolicy() & Qt::TabFocus))
            rows.push_back(&entry);
    std::ranges::sort(rows, {}, &Placed::tabIndex);
    for (std::size_t i = 1; i < rows.size(); ++i)
        QWidget::setTabOrder(rows[i - 1]->item->widget(), rows[i]->item->widget());
}

void FormLayout::followScreen(QWindow* window)
{
    const auto watch = [this](QScreen* screen) {
        disconnect(m_dotsPerInch);
        if (screen)
            m_dotsPerInch =
                connect(screen, &QScreen::logicalDotsPerInchChanged, this, &FormLayout::invalidate);
        invalidate();
    };
    connect(window, &QWindow::screenChanged, this, watch);
    watch(window->screen());
}

double FormLayout::scale() const
{
    if (m_scale > 0)
        return m_scale;
    std::vector<std::pair<QRect, QSize>> needs;
    double scale = 1.0;
    for (const Placed& entry : m_controls) {
        if (entry.twips.isEmpty())
            continue;
        const QWidget& control = *entry.item->widget();
        const QSize size = need(control, entry.texts ? entry.texts() : ownTexts(control));
        needs.emplace_back(entry.twips, size);
        scale = std::max({scale, size.width() * double(form::kTwipsPerPixel) / entry.twips.width(),
                          size.height() * double(form::kTwipsPerPixel) / entry.twips.height()});
    }
    const auto fallsShort = [&scale](const auto& need) {
        const QSize given = form::scaled(need.first, scale).size();
        return given.width() < need.second.width() || given.height() < need.second.height();
    };
    while (std::ranges::any_of(needs, fallsShort))
        scale += kScaleStep;
    return m_scale = scale;
}

QSize FormLayout::sizeHint() const
{
    return form::clientSize(scale());
}

QSize FormLayout::minimumSize() const
{
    return sizeHint();
}

void FormLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const double at = scale();
    for (const Placed& entry : m_controls) {
        if (entry.twips.isEmpty())
            continue;
        QWidget* control = entry.item->widget();
        // Edges rounded in the form's coordinates: controls that meet in
        // the form meet on the screen, a frame's children included.
        const QPoint parentAt(form::pixels(entry.parentTwips.x(), at),
                              form::pixels(entry.parentTwips.y(), at));
        control->setGeometry(form::scaled(entry.twips, at)
                                 .translated(control->parentWidget() == parentWidget()
                                                 ? rect.topLeft()
                                                 : -parentAt));
    }
    emit placed();
}

void FormLayout::invalidate()
{
    m_scale = 0;
    QLayout::invalidate();
}

void FormLayout::addItem(QLayoutItem* item)
{
    m_controls.push_back({std::unique_ptr<QLayoutItem>(item), {}, {}, -1, {}});
}

QLayoutItem* FormLayout::itemAt(int index) const
{
    return index >= 0 && std::size_t(index) < m_controls.size() ? m_controls[index].item.get()
                                                                : nullptr;
}

QLayoutItem* FormLayout::takeAt(int index)
{
    if (index < 0 || std::size_t(index) >= m_controls.size())
        return nullptr;
    QLayoutItem* item = m_controls[index].item.release();
    m_controls.erase(m_controls.begin() + index);
    invalidate();
    return item;
}

int FormLayout::count() const
{
    return int(m_controls.size());
}

} // namespace kestrow
