// PortList: the port list cmbPortName. Entry n (from 0) is COM(n+1).
//
// Each time the list opens it asks the port map afresh, since modems come
// and go, and without opening anything: an entry with a device present gets
// a mark beside it (and "present" for a screen reader), and every entry's
// tooltip names its device, the kind the table expects there, and whether
// it is present. The marks go when the list closes, so the closed box keeps
// its room for the text.
#pragma once

#include "serial/PortMap.h"

#include <QComboBox>
#include <QIcon>

#include <functional>

namespace kestrow {

class PortList : public QComboBox
{
    Q_OBJECT

public:
    // The map of the component the window owns now.
    using MapOf = std::function<const PortMap&()>;

    explicit PortList(MapOf mapOf, QWidget* parent = nullptr);

    void showPopup() override;
    void hidePopup() override;

private:
    MapOf m_mapOf;
    QIcon m_present;
    QIcon m_absent;
};

} // namespace kestrow
