#include "window/PortList.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <utility>

namespace kestrow {

namespace {

// A filled dot for a device that is there; the same room left blank for one
// that is not, so the entries' texts line up.
QIcon dot(bool filled, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    if (filled) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2e, 0x9e, 0x44));
        const qreal inset = size / 4.0;
        painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    }
    return QIcon(pixmap);
}

// "/dev/ttyUSB0 (a USB serial adapter or USB modem): present", or for an
// alias "/dev/com5 → /dev/ttyUSB9 (an alias): not present".
QString describe(const PortMap& map, qint16 port, const QString& state)
{
    return QStringLiteral("%1 (%2): %3").arg(map.deviceLabel(port), map.kindOf(port), state);
}

} // namespace

PortList::PortList(MapOf mapOf, QWidget* parent) : QComboBox(parent), m_mapOf(std::move(mapOf))
{
    const int size = iconSize().height();
    m_present = dot(true, size);
    m_absent = dot(false, size);
}

void PortList::showPopup()
{
    const PortMap& map = m_mapOf();
    for (int index = 0; index < count(); ++index) {
        const auto port = static_cast<qint16>(index + 1);
        const bool present = map.isPresent(port);
        const QString state = present ? QStringLiteral("present") : QStringLiteral("not present");
        setItemData(index, describe(map, port, state), Qt::ToolTipRole);
        setItemData(index, present ? m_present : m_absent, Qt::DecorationRole);
        setItemData(index, state, Qt::AccessibleDescriptionRole);
    }
    // The marks take room the closed box does not have: "COM19" beside a
    // mark must not be cut to "C...9".
    QAbstractItemView* list = view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
    QComboBox::showPopup();
}

void PortList::hidePopup()
{
    QComboBox::hidePopup();
    for (int index = 0; index < count(); ++index)
        setItemData(index, QVariant(), Qt::DecorationRole);
}

} // namespace kestrow
