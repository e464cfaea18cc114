// PortList: the port list cmbPortName. Entry n (from 0) is COM(n+1); each
// entry's tooltip names the device that port opens and whether it is there,
// looked up afresh each time the list opens, since modems come and go.
#pragma once

#include <QComboBox>

#include <functional>

namespace kestrow {

class PortList : public QComboBox
{
    Q_OBJECT

public:
    // Gives the device port N maps to (MSComm::devicePath).
    using DeviceOf = std::function<QString(qint16 port)>;

    explicit PortList(DeviceOf deviceOf, QWidget* parent = nullptr);

    // "/dev/ttyUSB0 via /dev/com3", "/dev/ttyS2", or either with
    // " (not present)" when the device is not there.
    static QString describeDevice(const QString& path);

    void showPopup() override;

private:
    DeviceOf m_deviceOf;
};

} // namespace kestrow
