// Rig: the window as a user meets it, over a real pty.
//
// It owns a temporary device folder, a PtyModem published in it as COMn,
// the serial component (the real one or a test's double, both recording
// what the window takes), a shown frmMain over that component, and a
// BoxWatcher that answers the window's message boxes with OK.
//
// Three waits replace sleeping:
//   deliver(chunk)  the far end sends; returns once the window has taken it
//   written()       what the window has written so far, once all of it has
//                   reached the far end (a marker the rig writes onto the
//                   line behind it says so)
//   settle()        every event posted so far has been delivered
// They run the event loop flat out through waitUntil(): QTest::qWaitFor
// sleeps 10 ms between passes, which caps a stream at one read per pass.
#pragma once

#include "BoxWatcher.h"
#include "PtyModem.h"
#include "RecordingComm.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace kestrow {
class EntryBox;
class OutputBox;
class frmMain;
} // namespace kestrow

namespace kestrow::test {

class Rig
{
public:
    using MakeComm = std::function<std::unique_ptr<RecordingComm>(const QString& deviceDir)>;
    template <typename Comm = RecordingComm> static MakeComm component()
    {
        return [](const QString& deviceDir) { return std::make_unique<Comm>(deviceDir); };
    }
    // Far ends on a shared machine: a bound on a hang, not a pace.
    static constexpr std::chrono::milliseconds kDeliverWait{30'000};

    explicit Rig(qint16 modemPort = 1, const MakeComm& makeComm = component());
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    QString dir() const { return m_dir.path(); }
    qint16 modemPort() const { return m_modemPort; }
    PtyModem& modem() const { return *m_modem; }
    // The modem plugged in again on the same COMn: a fresh far end.
    PtyModem& replug();

    RecordingComm& comm() const { return *m_comm; }
    template <typename T> T& commAs() const { return dynamic_cast<T&>(*m_comm); }
    frmMain& window() const { return *m_window; }
    // The window closed for good, and its component with it.
    void destroyWindow();
    BoxWatcher& user() { return m_user; }
    const QList<SeenBox>& boxes() const { return m_user.boxes(); }

    // The controls, by the names the form gives them.
    QComboBox* cmbPortName() const;
    QComboBox* cmbBaud() const;
    QPushButton* cmdSwitchPort() const;
    EntryBox* txtInput() const;
    QPushButton* cmdDF() const;
    OutputBox* txtData() const;
    QPushButton* cmdReset() const;
    QStatusBar* StatusBar() const;
    QLabel* Panel1() const;
    QLabel* Panel2() const;
    QLabel* Panel3() const;
    QTimer* tmrDTR() const;

    // The port by its number in the list, the baud rate by its text.
    void choose(qint16 port, const QString& baud) const;
    void clickPortButton() const;
    // Chooses and clicks the port button; tells whether the window then
    // shows the port open.
    bool open(qint16 port, const QString& baud = QStringLiteral("9600")) const;
    // The same on the modem's own port.
    bool open(const QString& baud = QStringLiteral("9600")) const;
    // Types text into the entry box and presses Enter.
    void typeLine(const QString& text) const;

    // Runs the event loop until done() holds, asking after each chunk the
    // window takes and every few milliseconds; false if the limit came first.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = kDeliverWait) const;
    bool deliver(const QByteArray& chunk, std::chrono::milliseconds limit = kDeliverWait);
    // Everything the far end has received, markers left out.
    QByteArray written();
    bool settle() const;

    // Everything the window has taken from the component.
    const QString& taken() const { return m_comm->taken(); }
    QString readStack() const;
    // The output box's text as it leaves the box.
    QString shown() const;

    // The port state as the user reads it: caption, lists, Settings, panel 1.
    QString view() const;
    static QString closedView(const QString& panel);
    static QString openView(const QString& panel);
    bool showsOpen() const;
    bool showsClosed() const;

private:
    template <typename T> T* control(const char* name) const;

    QTemporaryDir m_dir;
    qint16 m_modemPort;
    std::unique_ptr<PtyModem> m_modem;
    RecordingComm* m_comm = nullptr; // owned by the window
    std::unique_ptr<frmMain> m_window;
    BoxWatcher m_user;
};

} // namespace kestrow::test
