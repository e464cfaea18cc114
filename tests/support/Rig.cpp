/*
 * Builds the window over a component made by the test's factory and drives it as a user would,
 * finding each control by its object name. Every wait goes through waitUntil, which runs a local
 * event loop that is woken by the component's OnComm signal and by a 5 ms poll. deliver sends from
 * a second thread while this thread runs the loop, so the window can read. written first waits for
 * the component's output buffer to empty, then sends a marker from the modem's slave descriptor
 * and waits for it at the far end. The open and closed states are judged by comparing one summary
 * string against fixed prefixes.
 */
#include "Rig.h"

#include "window/EntryBox.h"
#include "window/OutputBox.h"
#include "window/frmMain.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <thread>

namespace kestrow::test {

namespace {

using namespace std::chrono_literals;

// kMarkerWait bounds both waits in written(): the component's output draining and the marker's
// arrival.
constexpr auto kMarkerWait = 10s;
constexpr auto kSettleWait = 5s;
constexpr auto kPollInterval = 5ms;

QString onOff(const QWidget* widget)
{
    return widget->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

// m_dir is declared before m_modem, so its path exists when the modem publishes its link there.
Rig::Rig(qint16 modemPort, const MakeComm& makeComm)
    : m_modemPort(modemPort), m_modem(std::make_unique<PtyModem>(m_dir.path(), modemPort))
{
    std::unique_ptr<RecordingComm> comm = makeComm(m_dir.path());
    // The raw pointer is taken before ownership moves into the window; it stays valid only while
    // the window lives.
    m_comm = comm.get();
    m_window = std::make_unique<frmMain>(std::move(comm));
    m_window->show();
}

Rig::~Rig() = default;

PtyModem& Rig::replug()
{
    m_modem.reset(); // its link goes with it, and must go before the new one
    m_modem = std::make_unique<PtyModem>(m_dir.path(), m_modemPort);
    return *m_modem;
}

void Rig::destroyWindow()
{
    // Cleared before the window goes, so waitUntil and written() skip the component from then on.
    m_comm = nullptr;
    m_window.reset();
}

// A missing control, or one of another type, ends the run with its name instead of leaving a null
// pointer for the caller.
template <typename T> T* Rig::control(const char* name) const
{
    auto* found = m_window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no %s of the expected kind", name);
    return found;
}

QComboBox* Rig::cmbPortName() const
{
    return control<QComboBox>("cmbPortName");
}
QComboBox* Rig::cmbBaud() const
{
    return control<QComboBox>("cmbBaud");
}
QPushButton* Rig::cmdSwitchPort() const
{
    return control<QPushButton>("cmdSwitchPort");
}
EntryBox* Rig::txtInput() const
{
    return control<EntryBox>("txtInput");
}
QPushButton* Rig::cmdDF() const
{
    return control<QPushButton>("cmdDF");
}
OutputBox* Rig::txtData() const
{
    return control<OutputBox>("txtData");
}
QPushButton* Rig::cmdReset() const
{
    return control<QPushButton>("cmdReset");
}
QStatusBar* Rig::StatusBar() const
{
    return control<QStatusBar>("StatusBar");
}
QLabel* Rig::Panel1() const
{
    return control<QLabel>("Panel1");
}
QLabel* Rig::Panel2() const
{
    return control<QLabel>("Panel2");
}
QLabel* Rig::Panel3() const
{
    return control<QLabel>("Panel3");
}
QTimer* Rig::tmrDTR() const
{
    return control<QTimer>("tmrDTR");
}

void Rig::choose(qint16 port, const QString& baud) const
{
    // Ports are numbered from 1, so port 1 is list index 0; a baud text not in the list gives -1
    // and leaves no rate chosen.
    cmbPortName()->setCurrentIndex(port - 1);
    cmbBaud()->setCurrentIndex(cmbBaud()->findText(baud));
}

void Rig::clickPortButton() const
{
    QTest::mouseClick(cmdSwitchPort(), Qt::LeftButton);
}

bool Rig::open(qint16 port, const QString& baud) const
{
    choose(port, baud);
    clickPortButton();
    return showsOpen();
}

bool Rig::open(const QString& baud) const
{
    return open(m_modemPort, baud);
}

void Rig::typeLine(const QString& text) const
{
    txtInput()->setText(text);
    QTest::keyClick(txtInput(), Qt::Key_Return);
}

bool Rig::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const
{
    // A condition that already holds returns without starting the event loop.
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    // Connected after the window's own handler, so it runs once that is done.
    if (m_comm)
        QObject::connect(m_comm, &MSComm::OnComm, &loop, check);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(kPollInterval);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    // Checked again, so the result reflects the condition, not which of the quits ended the loop.
    return done();
}

bool Rig::deliver(const QByteArray& chunk, std::chrono::milliseconds limit)
{
    // The target counts from what is already taken: 100 taken plus a 20-byte chunk waits for 120.
    const qsizetype target = m_comm->takenCount() + chunk.size();
    // More than the pty holds keeps the far end waiting until the window
    // reads, and the window reads on this thread.
    std::thread farEnd([this, &chunk] { m_modem->send(chunk); });
    const bool taken = waitUntil([&] { return m_comm->takenCount() >= target; }, limit);
    if (!taken)
        m_modem->hangUp(); // releases a far end stuck on a full line
    farEnd.join();
    return taken;
}

QByteArray Rig::written()
{
    const QByteArray marker(PtyModem::kMarker);
    const auto withoutMarkers = [&marker](QByteArray bytes) { return bytes.replace(marker, {}); };
    // A far end that has hung up has taken all it ever will.
    if (m_modem->isGone())
        return withoutMarkers(m_modem->received());
    // Markers from earlier calls are counted, so that one of them is not mistaken for this call's
    // marker.
    const qsizetype before = m_modem->received().count(marker);
    // The marker goes in through the rig's own descriptor on the line, so it
    // cannot make the component fail; it follows whatever the component has
    // handed to the line, so that must include all the window wrote.
    if (m_comm && !waitUntil([this] { return m_comm->OutBufferCount() == 0; }, kMarkerWait))
        return "(the component never sent all it holds)";
    if (!m_modem->writeFromSlave(marker))
        return "(marker not sent: the far end is gone)";
    if (!waitUntil([&] { return m_modem->received().count(marker) > before; }, kMarkerWait))
        return "(marker never arrived)";
    QByteArray all = m_modem->received();
    // Anything after the newest marker is cut off; any earlier markers are then removed by
    // withoutMarkers.
    all.truncate(all.lastIndexOf(marker));
    return withoutMarkers(all);
}

bool Rig::settle() const
{
    bool reached = false;
    // A queued call runs only after every event posted before it, so reached turns true once those
    // have been delivered.
    QMetaObject::invokeMethod(
        m_window.get(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&reached] { return reached; }, kSettleWait);
}

QString Rig::readStack() const
{
    return m_window->ReadStack().StackData();
}

QString Rig::shown() const
{
    return txtData()->shownText();
}

QString Rig::view() const
{
    // For example "Close Port | lists off/off | Settings on | " followed by panel 1's text.
    return QStringLiteral("%1 | lists %2/%3 | Settings %4 | %5")
        .arg(cmdSwitchPort()->text(), onOff(cmbPortName()), onOff(cmbBaud()), onOff(cmdDF()),
             Panel1()->text());
}

QString Rig::closedView(const QString& panel)
{
    return QStringLiteral("Open Port | lists on/on | Settings off | ") + panel;
}

QString Rig::openView(const QString& panel)
{
    return QStringLiteral("Close Port | lists off/off | Settings on | ") + panel;
}

bool Rig::showsOpen() const
{
    // An empty panel makes openView a bare prefix, so any panel text matches.
    return view().startsWith(openView({}));
}

bool Rig::showsClosed() const
{
    return view().startsWith(closedView({}));
}

} // namespace kestrow::test
