#include "window/PortList.h"

#include <QFileInfo>

#include <utility>

namespace kestrow {

namespace {

const QString kNotPresent = QStringLiteral(" (not present)");

} // namespace

PortList::PortList(DeviceOf deviceOf, QWidget* parent)
    : QComboBox(parent), m_deviceOf(std::move(deviceOf))
{}

QString PortList::describeDevice(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return info.exists() ? path : path + kNotPresent;
    // An alias such as a udev SYMLINK: name the device behind it. A dangling
    // one (its modem unplugged) still names where it pointed.
    const QString target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QString text = QStringLiteral("%1 via %2").arg(target, path);
    return info.exists() ? text : text + kNotPresent;
}

void PortList::showPopup()
{
    for (int index = 0; index < count(); ++index) {
        const auto port = static_cast<qint16>(index + 1);
        setItemData(index, describeDevice(m_deviceOf(port)), Qt::ToolTipRole);
    }
    QComboBox::showPopup();
}

} // namespace kestrow
