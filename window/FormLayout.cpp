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
#include <QWindow>

#include <algorithm>

namespace kestrow {

namespace {

// The scale rises from 1 in steps this small until every control fits.
constexpr double kScaleStep = 1.0 / 256;

// The size at which `control` shows each of `texts` whole: the texts as its
// font measures them, with what its frame and its style add.
QSize need(const QWidget& control, const QStringList& texts)
{
    const QFontMetricsF metrics(control.font());
    qreal width = 0;
    for (const QString& text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    const QSize text(qCeil(width), qCeil(metrics.height()));
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return text.grownBy(label->contentsMargins()) + 2 * QSize(label->margin(), label->margin());
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        // No caption in the option: a style may want a captioned button
        // wider than its caption needs, and the form has widths of its own.
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
    }
    if (const auto* list = qobject_cast<const QComboBox*>(&control)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        return list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, list);
    }
    // A frame's title, and a line of typed text.
    if (qobject_cast<const QGroupBox*>(&control) || qobject_cast<const QLineEdit*>(&control))
        return control.minimumSizeHint();
    return {};
}

} // namespace

FormLayout::FormLayout(QWidget* form) : QLayout(form)
{
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetFixedSize);
    form->installEventFilter(this);
}

void FormLayout::addRow(QWidget* control, const form::Control& row, Texts texts)
{
    control->setObjectName(row.objectName());
    const QString caption = QString::fromLatin1(row.text.data(), qsizetype(row.text.size()));
    if (auto* frame = qobject_cast<QGroupBox*>(control))
        frame->setTitle(caption);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(caption);
    else if (auto* button = qobject_cast<QPushButton*>(control))
        button->setText(caption);
    if (!texts)
        texts = [caption] { return QStringList{caption}; };
    QWidget* inside = parentWidget();
    if (!row.inside.empty())
        inside = inside->findChild<QWidget*>(
            QString::fromLatin1(row.inside.data(), qsizetype(row.inside.size())));
    Q_ASSERT(inside);
    control->setParent(inside);
    add(control, row.twips(), std::move(texts));
    m_controls.back().tabIndex = row.tabIndex;
}

void FormLayout::add(QWidget* control, const QRect& twips, Texts texts)
{
    // Kept in the form's coordinates, so that edges are rounded alike inside
    // a frame and out: controls that meet in the form meet on the screen.
    QRect inForm = twips;
    for (const Placed& entry : m_controls)
        if (entry.item->widget() == control->parentWidget())
            inForm.translate(entry.twips.topLeft());
    m_controls.push_back({std::make_unique<QWidgetItem>(control), inForm, std::move(texts)});
    refit();
}

void FormLayout::chainFocusInTabOrder()
{
    std::vector<std::pair<int, QWidget*>> order;
    for (const Placed& entry : m_controls)
        if (entry.tabIndex >= 0 && (entry.item->widget()->focusPolicy() & Qt::TabFocus))
            order.emplace_back(entry.tabIndex, entry.item->widget());
    std::ranges::sort(order);
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1].second, order[i].second);
}

void FormLayout::followScreen(QWindow* window)
{
    const auto watch = [this](QScreen* screen) {
        if (screen)
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, &FormLayout::refit,
                    Qt::UniqueConnection);
    };
    watch(window->screen());
    connect(window, &QWindow::screenChanged, this, [this, watch](QScreen* screen) {
        watch(screen);
        refit();
    });
}

double FormLayout::scale() const
{
    if (m_scale > 0)
        return m_scale;
    std::vector<std::pair<QRect, QSize>> needs;
    for (const Placed& entry : m_controls)
        if (!entry.twips.isEmpty())
            needs.emplace_back(entry.twips, need(*entry.item->widget(),
                                                 entry.texts ? entry.texts() : QStringList()));
    m_scale = 1.0;
    const auto fits = [this](const std::pair<QRect, QSize>& control) {
        const QSize given = form::scaled(control.first, m_scale).size();
        return given.expandedTo(control.second) == given;
    };
    while (!std::ranges::all_of(needs, fits))
        m_scale += kScaleStep;
    return m_scale;
}

QSize FormLayout::sizeHint() const
{
    return form::clientSize(scale());
}

void FormLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const double at = scale();
    // Parents come before their children, so each parent already stands
    // where its children are measured from.
    for (const Placed& entry : m_controls) {
        if (entry.twips.isEmpty())
            continue;
        QWidget* control = entry.item->widget();
        const QPoint parentAt = control->parentWidget()->mapTo(parentWidget(), QPoint());
        control->setGeometry(form::scaled(entry.twips, at).translated(rect.topLeft() - parentAt));
    }
    emit placed();
}

bool FormLayout::eventFilter(QObject* watched, QEvent* event)
{
    // The window lays itself out again after either, with the new measures.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_scale = 0;
    return QLayout::eventFilter(watched, event);
}

void FormLayout::refit()
{
    m_scale = 0;
    invalidate();
}

void FormLayout::addItem(QLayoutItem* item)
{
    m_controls.push_back({std::unique_ptr<QLayoutItem>(item), {}, {}});
}

QLayoutItem* FormLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_controls[std::size_t(index)].item.get() : nullptr;
}

QLayoutItem* FormLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_controls[std::size_t(index)].item.release();
    m_controls.erase(m_controls.begin() + index);
    refit();
    return item;
}

int FormLayout::count() const
{
    return int(m_controls.size());
}

} // namespace kestrow
