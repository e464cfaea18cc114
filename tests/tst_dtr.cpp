// The reset pulse on the DTR line. A pty has no modem lines, so the timeline
// is read from a component that logs the line; what a real device without
// modem lines does to a click is in tst_faults, with the other faults.
#include "DtrRecorder.h"
#include "Rig.h"

#include "window/frmMain.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;
using kestrow::test::BoxWatcher;
using kestrow::test::DtrRecorder;
using kestrow::test::Rig;

namespace {

constexpr auto kPulse = 1500ms;
// Generous for a shared machine, but a pulse twice as long fails.
constexpr auto kLongestPulse = 3000ms;
constexpr int kTickWaitMs = 5000;

QList<bool> values(const std::vector<DtrRecorder::Step>& steps)
{
    QList<bool> out;
    for (const DtrRecorder::Step& step : steps)
        out << step.value;
    return out;
}

std::chrono::milliseconds between(const DtrRecorder::Step& from, const DtrRecorder::Step& to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to.at - from.at);
}

} // namespace

class tst_dtr : public QObject
{
    Q_OBJECT

private slots:
    void pulseRaisesThenDrops_data();
    void pulseRaisesThenDrops();
    void clickDuringPulseRestartsTheCount();
    void presetRunDelaysTheTick();
    void pulseGoesOnAcrossPortChanges_data();
    void pulseGoesOnAcrossPortChanges();
    void failingTickHasStoppedTheTimer();
};

void tst_dtr::pulseRaisesThenDrops_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("port open") << true;
    QTest::newRow("port closed") << false;
}

void tst_dtr::pulseRaisesThenDrops()
{
    QFETCH(bool, portOpen);
    Rig rig(1, Rig::component<DtrRecorder>());
    auto& recorder = rig.commAs<DtrRecorder>();
    if (portOpen)
        rig.open();
    QCOMPARE(recorder.PortOpen(), portOpen);
    recorder.clearSteps();
    const QString status = rig.Panel1()->text();

    rig.cmdReset()->click();

    QCOMPARE(values(recorder.assigned()), QList<bool>{true});
    QCOMPARE(values(recorder.line()), portOpen ? QList<bool>{true} : QList<bool>{});
    QVERIFY(rig.tmrDTR()->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.assigned().size(), std::size_t(2), kTickWaitMs);
    const auto& assigned = recorder.assigned();
    QCOMPARE(values(assigned), (QList<bool>{true, false}));
    const auto pulse = between(assigned[0], assigned[1]);
    QVERIFY2(pulse >= kPulse && pulse < kLongestPulse,
             qPrintable(QStringLiteral("dropped after %1 ms").arg(pulse.count())));
    QVERIFY(!rig.tmrDTR()->isActive());
    QVERIFY(!recorder.DTREnable());
    QCOMPARE(values(recorder.line()), portOpen ? (QList<bool>{true, false}) : QList<bool>{});

    // Nothing shown, and the port as it was.
    QCOMPARE(recorder.PortOpen(), portOpen);
    QCOMPARE(rig.Panel1()->text(), status);
    QCOMPARE(rig.shown(), QString());
    QVERIFY(rig.boxes().isEmpty());
}

void tst_dtr::clickDuringPulseRestartsTheCount()
{
    Rig rig(1, Rig::component<DtrRecorder>());
    auto& recorder = rig.commAs<DtrRecorder>();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::qWait(400); // the user's pace, well inside one pulse
        rig.cmdReset()->click();
        QCOMPARE(recorder.assigned().size(), i + 1);
        QVERIFY(recorder.DTREnable());
        QVERIFY(rig.tmrDTR()->isActive());
    }
    const DtrRecorder::Step lastClick = recorder.assigned().back();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.assigned().size(), std::size_t(4), kTickWaitMs);
    QCOMPARE(recorder.assigned().back().value, false);
    // Counted from the last click, not the first.
    QVERIFY(between(lastClick, recorder.assigned().back()) >= kPulse);
    QVERIFY(!rig.tmrDTR()->isActive());
    QVERIFY(!recorder.DTREnable());
}

void tst_dtr::presetRunDelaysTheTick()
{
    Rig rig(1, Rig::component<DtrRecorder>());
    auto& recorder = rig.commAs<DtrRecorder>();
    QVERIFY(rig.open());
    recorder.clearSteps();

    rig.cmdReset()->click();
    rig.cmdDF()->click(); // holds the thread for the whole run
    const auto runEnd = DtrRecorder::Clock::now();

    // The tick fell due during the run and could not run in it.
    QCOMPARE(values(recorder.line()), QList<bool>{true});
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.written().count('\r'), 22);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.line().size(), std::size_t(2), kTickWaitMs);
    QCOMPARE(recorder.line().back().value, false);
    QVERIFY(recorder.line().back().at >= runEnd);
    QVERIFY(!rig.tmrDTR()->isActive());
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
    Rig rig(1, Rig::component<DtrRecorder>());
    auto& recorder = rig.commAs<DtrRecorder>();
    if (startOpen)
        rig.open();
    QCOMPARE(recorder.PortOpen(), startOpen);
    recorder.clearSteps();

    rig.cmdReset()->click();
    QTest::qWait(300); // the user's pace, inside the pulse
    rig.clickPortButton();
    QCOMPARE(recorder.PortOpen(), !startOpen);
    QVERIFY(rig.tmrDTR()->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.assigned().size(), std::size_t(2), kTickWaitMs);
    const auto& assigned = recorder.assigned();
    QCOMPARE(values(assigned), (QList<bool>{true, false}));
    QVERIFY(between(assigned[0], assigned[1]) >= kPulse);
    QVERIFY(!rig.tmrDTR()->isActive());
    // Closed during the pulse: the line was raised by the click and let go
    // with the port. Opened during it: raised by the open, dropped by the tick.
    QCOMPARE(values(recorder.line()), startOpen ? QList<bool>{true} : (QList<bool>{true, false}));

    // A port opened after the pulse is opened with DTR low.
    if (recorder.PortOpen())
        rig.clickPortButton();
    const std::size_t lineBefore = recorder.line().size();
    rig.clickPortButton();
    QVERIFY(recorder.PortOpen());
    QCOMPARE(recorder.line().size(), lineBefore + 1);
    QCOMPARE(recorder.line().back().value, false);
    QVERIFY(!recorder.DTREnable());
    QCOMPARE(values(recorder.assigned()), (QList<bool>{true, false}));
    QVERIFY(rig.boxes().isEmpty());
}

void tst_dtr::failingTickHasStoppedTheTimer()
{
    Rig rig;                 // the real component: a pty refuses DTR
    rig.cmdReset()->click(); // port closed: only stored
    QVERIFY(rig.tmrDTR()->isActive());
    // The open applies the stored DTR, which a pty cannot; the open itself
    // must not fail for that.
    rig.clickPortButton();
    QCOMPARE(rig.cmdSwitchPort()->text(), QStringLiteral("Close Port"));
    QVERIFY(rig.boxes().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes().size(), 1, kTickWaitMs);
    QVERIFY2(rig.boxes().first().text.startsWith(QStringLiteral("Error:8022.")),
             qPrintable(rig.boxes().first().text));
    QVERIFY(!rig.tmrDTR()->isActive());
    QVERIFY(!rig.comm().DTREnable());

    // A timer left running would tick again, and fail again, within one more
    // interval; only that long a wait shows that no second box comes.
    QSignalSpy another(&rig.user(), &BoxWatcher::seen);
    QVERIFY(!another.wait(int((kPulse + 200ms).count())));
    QCOMPARE(rig.boxes().size(), 1);
    QCOMPARE(rig.cmdSwitchPort()->text(), QStringLiteral("Close Port"));
}

QTEST_MAIN(tst_dtr)
#include "tst_dtr.moc"
