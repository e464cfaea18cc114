// The reset pulse on the DTR line. A pty has no modem lines, so the timeline
// is read from a component that logs the line; the failure a real device
// without modem lines gives is met on a real pty.
#include "BoxWatcher.h"
#include "DtrRecorder.h"
#include "PtyModem.h"

#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::test::BoxWatcher;
using kestrow::test::DtrRecorder;
using kestrow::test::PtyModem;

namespace {

constexpr auto kPulse = 1500ms;
constexpr int kTickWaitMs = 5000;

QList<bool> values(const std::vector<DtrRecorder::Step>& steps)
{
    QList<bool> out;
    for (const DtrRecorder::Step& step : steps)
        out << step.value;
    return out;
}

} // namespace

class tst_dtr : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pulseRaisesThenDrops_data();
    void pulseRaisesThenDrops();
    void clickDuringPulseRestartsTheCount();
    void presetRunDelaysTheTick();
    void pulseGoesOnAcrossPortChanges_data();
    void pulseGoesOnAcrossPortChanges();
    void clickOnPortWithoutModemLines();
    void failingTickHasStoppedTheTimer();

private:
    // The window with the logging component, or with the real one.
    void makeWindow(bool logLine);
    QPushButton* button(const char* name) const
    {
        return m_window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString caption() const { return button("cmdSwitchPort")->text(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyModem> m_modem;
    std::unique_ptr<frmMain> m_window;
    MSComm* m_comm = nullptr;          // owned by the window
    DtrRecorder* m_recorder = nullptr; // the same, when it logs
    QTimer* m_tmrDTR = nullptr;
    std::unique_ptr<BoxWatcher> m_boxes;
};

void tst_dtr::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_modem = std::make_unique<PtyModem>(m_dir->path(), 1);
    m_boxes = std::make_unique<BoxWatcher>();
}

void tst_dtr::cleanup()
{
    m_boxes.reset();
    m_window.reset();
    m_comm = nullptr;
    m_recorder = nullptr;
    m_tmrDTR = nullptr;
    m_modem.reset();
    m_dir.reset();
}

void tst_dtr::makeWindow(bool logLine)
{
    std::unique_ptr<MSComm> comm;
    if (logLine) {
        auto recorder = std::make_unique<DtrRecorder>(m_dir->path());
        m_recorder = recorder.get();
        comm = std::move(recorder);
    } else {
        comm = std::make_unique<MSComm>(m_dir->path());
    }
    m_comm = comm.get();
    m_window = std::make_unique<frmMain>(std::move(comm));
    m_window->show();
    m_tmrDTR = m_window->findChild<QTimer*>(QStringLiteral("tmrDTR"));
}

void tst_dtr::pulseRaisesThenDrops_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("port open") << true;
    QTest::newRow("port closed") << false;
}

void tst_dtr::pulseRaisesThenDrops()
{
    QFETCH(bool, portOpen);
    makeWindow(true);
    QVERIFY(m_tmrDTR);
    if (portOpen)
        button("cmdSwitchPort")->click();
    QCOMPARE(m_comm->PortOpen(), portOpen);
    m_recorder->clearSteps();
    const QString status = m_window->findChild<QLabel*>(QStringLiteral("Panel1"))->text();

    button("cmdReset")->click();

    QCOMPARE(values(m_recorder->assigned()), QList<bool>{true});
    QCOMPARE(values(m_recorder->line()), portOpen ? QList<bool>{true} : QList<bool>{});
    QVERIFY(m_tmrDTR->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->assigned().size(), std::size_t(2), kTickWaitMs);
    const auto& assigned = m_recorder->assigned();
    QCOMPARE(values(assigned), (QList<bool>{true, false}));
    QVERIFY2(assigned[1].at - assigned[0].at >= kPulse,
             qPrintable(QStringLiteral("dropped after %1 ms")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     assigned[1].at - assigned[0].at)
                                     .count())));
    QVERIFY(!m_tmrDTR->isActive());
    QVERIFY(!m_comm->DTREnable());
    QCOMPARE(values(m_recorder->line()), portOpen ? (QList<bool>{true, false}) : QList<bool>{});

    // Nothing shown, and the port as it was.
    QCOMPARE(m_comm->PortOpen(), portOpen);
    QCOMPARE(m_window->findChild<QLabel*>(QStringLiteral("Panel1"))->text(), status);
    QCOMPARE(m_window->findChild<QPlainTextEdit*>(QStringLiteral("txtData"))->toPlainText(),
             QString());
    QVERIFY(m_boxes->boxes().isEmpty());
}

void tst_dtr::clickDuringPulseRestartsTheCount()
{
    makeWindow(true);
    QVERIFY(m_tmrDTR);
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::qWait(400); // the user's pace, well inside one pulse
        button("cmdReset")->click();
        QCOMPARE(m_recorder->assigned().size(), i + 1);
        QVERIFY(m_comm->DTREnable());
        QVERIFY(m_tmrDTR->isActive());
    }
    const auto lastClick = m_recorder->assigned().back().at;

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->assigned().size(), std::size_t(4), kTickWaitMs);
    QCOMPARE(m_recorder->assigned().back().value, false);
    // Counted from the last click, not the first.
    QVERIFY(m_recorder->assigned().back().at - lastClick >= kPulse);
    QVERIFY(!m_tmrDTR->isActive());
    QVERIFY(!m_comm->DTREnable());
}

void tst_dtr::presetRunDelaysTheTick()
{
    makeWindow(true);
    QVERIFY(m_tmrDTR);
    button("cmdSwitchPort")->click();
    QVERIFY(m_comm->PortOpen());
    m_recorder->clearSteps();

    button("cmdReset")->click();
    button("cmdDF")->click(); // holds the thread for the whole run
    const auto runEnd = DtrRecorder::Clock::now();

    // The tick fell due during the run and could not run in it.
    QCOMPARE(values(m_recorder->line()), QList<bool>{true});
    QVERIFY(m_boxes->boxes().isEmpty());
    QCOMPARE(m_modem->received().count('\r'), 22);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->line().size(), std::size_t(2), kTickWaitMs);
    QCOMPARE(m_recorder->line().back().value, false);
    QVERIFY(m_recorder->line().back().at >= runEnd);
    QVERIFY(!m_tmrDTR->isActive());
}

void tst_dtr::pulseGoesOnAcrossPortChanges_data()
{
    QTest::addColumn<bool>("startOpen");
    QTest::newRow("closed during the pulse") << true;
    QTest::newRow("opened during the pulse") << false;
}

void tst_dtr::pulseGoesOnAcrossPortChanges()
{
    QFETCH(bool, startOpen);
    makeWindow(true);
    QVERIFY(m_tmrDTR);
    if (startOpen)
        button("cmdSwitchPort")->click();
    QCOMPARE(m_comm->PortOpen(), startOpen);
    m_recorder->clearSteps();

    button("cmdReset")->click();
    QTest::qWait(300);
    button("cmdSwitchPort")->click();
    QCOMPARE(m_comm->PortOpen(), !startOpen);
    QVERIFY(m_tmrDTR->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->assigned().size(), std::size_t(2), kTickWaitMs);
    const auto& assigned = m_recorder->assigned();
    QCOMPARE(values(assigned), (QList<bool>{true, false}));
    QVERIFY(assigned[1].at - assigned[0].at >= kPulse);
    QVERIFY(!m_tmrDTR->isActive());
    // Closed during the pulse: the line was raised by the click and let go
    // with the port. Opened during it: raised by the open, dropped by the tick.
    QCOMPARE(values(m_recorder->line()),
             startOpen ? QList<bool>{true} : (QList<bool>{true, false}));

    // A port opened after the pulse is opened with DTR low.
    if (m_comm->PortOpen())
        button("cmdSwitchPort")->click();
    const std::size_t lineBefore = m_recorder->line().size();
    button("cmdSwitchPort")->click();
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(m_recorder->line().size(), lineBefore + 1);
    QCOMPARE(m_recorder->line().back().value, false);
    QVERIFY(!m_comm->DTREnable());
    QCOMPARE(values(m_recorder->assigned()), (QList<bool>{true, false}));
    QVERIFY(m_boxes->boxes().isEmpty());
}

void tst_dtr::clickOnPortWithoutModemLines()
{
    makeWindow(false);
    QVERIFY(m_tmrDTR);
    button("cmdSwitchPort")->click();
    QVERIFY(m_comm->PortOpen());

    button("cmdReset")->click();

    QCOMPARE(m_boxes->boxes().size(), 1);
    const auto box = m_boxes->boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);
    QVERIFY2(box.text.startsWith(QStringLiteral("Error:8022.")), qPrintable(box.text));
    // The click stopped at the line, before the timer: no pulse, so no tick
    // to fail a second time.
    QVERIFY(!m_tmrDTR->isActive());

    // The port stays open and the window goes on receiving.
    QCOMPARE(caption(), QStringLiteral("Close Port"));
    m_modem->send("RING\r\n");
    QTRY_COMPARE(m_window->findChild<QPlainTextEdit*>(QStringLiteral("txtData"))->toPlainText(),
                 QStringLiteral("RING\n"));
    QCOMPARE(m_boxes->boxes().size(), 1);
}

void tst_dtr::failingTickHasStoppedTheTimer()
{
    makeWindow(false);
    QVERIFY(m_tmrDTR);
    button("cmdReset")->click(); // port closed: only stored
    QVERIFY(m_tmrDTR->isActive());
    // The open applies the stored DTR, which a pty cannot; the open itself
    // must not fail for that.
    button("cmdSwitchPort")->click();
    QCOMPARE(caption(), QStringLiteral("Close Port"));
    QVERIFY(m_boxes->boxes().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, kTickWaitMs);
    QVERIFY2(m_boxes->boxes().first().text.startsWith(QStringLiteral("Error:8022.")),
             qPrintable(m_boxes->boxes().first().text));
    QVERIFY(!m_tmrDTR->isActive());
    QVERIFY(!m_comm->DTREnable());

    // A timer left running would tick again, and fail again, within one more
    // interval; waiting that long is the only way to see that it does not.
    QTest::qWait(1700);
    QCOMPARE(m_boxes->boxes().size(), 1);
    QCOMPARE(caption(), QStringLiteral("Close Port"));
}

QTEST_MAIN(tst_dtr)
#include "tst_dtr.moc"
