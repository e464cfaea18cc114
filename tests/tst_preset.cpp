// The modem preset sequence as the modem sees it: the real window, a real
// component and the far end of a pty that stamps every byte it receives. A
// write lost in the middle of a run is in tst_faults, with the other faults.
#include "Rig.h"

#include "window/frmMain.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kestrow::test::PtyModem;
using kestrow::test::RecordingComm;
using kestrow::test::Rig;
using Clock = PtyModem::Clock;

namespace {

// Written out here rather than taken from the window's table, so that an
// edit to the table shows up as a failure.
const QList<QByteArray> kPreset{
    "ATE1",         "AT&F",          "ATQ0",         "ATV1",       "AT+CR=0",    "AT+CRC=0",
    "AT+CMEE=1",    "AT+CBST=7,0,1", "AT+SPEAKER=1", "AT+VGR=160", "AT+VGT=192", "AT&C1",
    "AT&D0",        "AT&S1",         "AT%C0",        "AT+ICF=3,4", "AT+IFC=2,2", "AT+CGSMS=3",
    "AT+WGPRS=0,1", "ATE0",          "AT&W",         "AT+CFUN=1",
};

QByteArray presetBytes()
{
    QByteArray all;
    for (const QByteArray& line : kPreset)
        all += line + '\r';
    return all;
}

// The far end stamps a chunk when its reader thread wakes, not when the
// bytes reach the kernel. On a loaded machine that wake-up can lag by tens of
// milliseconds (gaps of 22 ms have been seen with both cores busy): a late
// stamp shortens the gap before it and lengthens the one after. A stamp is
// never early, though, so each line is held to the earliest moment its row
// may be written, counted from the click: row k follows k - 1 pauses. The
// pace itself is read from the median gap, which a few late stamps do not move.
constexpr auto kPause = 100ms;
constexpr auto kMinMedianGap = 97ms;
constexpr auto kMinRun = 2200ms;

void verifyPace(const std::vector<Clock::time_point>& at, Clock::time_point clicked)
{
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - clicked);
        QVERIFY2(after >= kPause * static_cast<int>(i),
                 qPrintable(QStringLiteral("line %1 came %2 ms after the click")
                                .arg(i + 1)
                                .arg(after.count())));
    }
    std::vector<std::chrono::milliseconds> gaps;
    for (std::size_t i = 1; i < at.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]));
    QVERIFY(!gaps.empty());
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    const auto median = gaps[gaps.size() / 2];
    QVERIFY2(median >= kMinMedianGap,
             qPrintable(QStringLiteral("median gap %1 ms").arg(median.count())));
}

// For a helper thread that acts once the far end has some rows. It gives up
// in time, so that a run that sends nothing fails the test instead of hanging it.
void waitForRows(const PtyModem& modem, qsizetype rows)
{
    const auto deadline = Clock::now() + 10s;
    while (modem.received().count('\r') < rows && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

// Notes the cursor the application shows at each write; -1 for none.
class CursorAtWrite : public RecordingComm
{
public:
    using RecordingComm::RecordingComm;
    void setOutput(const QString& text) override
    {
        const QCursor* cursor = QApplication::overrideCursor();
        shapes << (cursor ? int(cursor->shape()) : -1);
        RecordingComm::setOutput(text);
    }
    QList<int> shapes;
};

// Closes the port, or leaves it so, one way a user can meet it closed.
using CloseBy = std::function<void(Rig& rig)>;

// Clicks the Settings button; returns when its handler did.
std::chrono::milliseconds runPreset(Rig& rig, Clock::time_point& clicked)
{
    clicked = Clock::now();
    rig.cmdDF()->click();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
}

} // namespace

Q_DECLARE_METATYPE(CloseBy)

class tst_preset : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheTableOnceAtItsPace();
    void showsABusyCursorForTheWholeRun();
    void answersKeepThePaceAndShowAfterTheRun_data();
    void answersKeepThePaceAndShowAfterTheRun();
    void closedPortSendsNothing_data();
    void closedPortSendsNothing();
    void clickDuringARunWaitsForItsEnd();
};

void tst_preset::sendsTheTableOnceAtItsPace()
{
    Rig rig;
    QVERIFY(rig.open());
    const QString statusBefore = rig.Panel1()->text();

    Clock::time_point clicked;
    const auto took = runPreset(rig, clicked);

    QVERIFY2(took >= kMinRun, qPrintable(QStringLiteral("returned after %1 ms").arg(took.count())));
    const QByteArray wire = rig.written();
    QCOMPARE(wire, presetBytes());
    QVERIFY(!wire.contains('\n'));
    const auto at = rig.modem().lineArrivals();
    QCOMPARE(at.size(), std::size_t(22));
    verifyPace(at, clicked);

    // The run leaves no trace in the window.
    QCOMPARE(rig.shown(), QString());
    QCOMPARE(rig.Panel1()->text(), statusBefore);
    QVERIFY(rig.cmdDF()->isEnabled());
    QVERIFY(rig.boxes().isEmpty());
}

void tst_preset::showsABusyCursorForTheWholeRun()
{
    Rig rig(1, Rig::component<CursorAtWrite>());
    QVERIFY(rig.open());
    const auto& comm = rig.commAs<CursorAtWrite>();
    QVERIFY(!QApplication::overrideCursor());

    rig.cmdDF()->click();

    QCOMPARE(comm.shapes, QList<int>(22, int(Qt::WaitCursor)));
    QVERIFY(!QApplication::overrideCursor());
}

void tst_preset::answersKeepThePaceAndShowAfterTheRun_data()
{
    QTest::addColumn<QSet<QByteArray>>("rejected");
    QTest::newRow("every line OK") << QSet<QByteArray>{};
    QTest::newRow("vendor lines ERROR") << QSet<QByteArray>{
        "AT+SPEAKER=1", "AT+VGR=160", "AT+VGT=192", "AT&S1", "AT%C0", "AT+WGPRS=0,1", "AT&W"};
    QTest::newRow("first and last ERROR") << QSet<QByteArray>{"ATE1", "AT+CFUN=1"};
}

void tst_preset::answersKeepThePaceAndShowAfterTheRun()
{
    QFETCH(QSet<QByteArray>, rejected);
    // Shared with the far end's thread, which may outlive this function.
    struct Answers
    {
        std::mutex mutex;
        std::vector<Clock::time_point> at;
    };
    const auto answers = std::make_shared<Answers>();
    Rig rig;
    rig.modem().setResponder([answers, rejected](const QByteArray& line) {
        const std::lock_guard lock(answers->mutex);
        answers->at.push_back(Clock::now());
        // A modem with echo on sends the line back with its CR, then the result.
        return line + "\r\r\n" + (rejected.contains(line) ? "ERROR" : "OK") + "\r\n";
    });
    QVERIFY(rig.open());

    Clock::time_point clicked;
    runPreset(rig, clicked);
    const auto runEnd = Clock::now();
    const QString shownAtReturn = rig.shown();

    // The answers were on their way while the window's thread was held...
    {
        const std::lock_guard lock(answers->mutex);
        QVERIFY(answers->at.size() >= 21);
        QVERIFY(answers->at[20] < runEnd);
    }
    // ...and nothing of them could be shown before the handler returned.
    QCOMPARE(shownAtReturn, QString());

    QString expected;
    for (const QByteArray& line : kPreset)
        expected += QString::fromLatin1(line) + QLatin1Char('\n') +
                    (rejected.contains(line) ? QStringLiteral("ERROR") : QStringLiteral("OK")) +
                    QLatin1Char('\n');
    QVERIFY(rig.waitUntil([&] { return rig.shown() == expected; }, 10s));

    QCOMPARE(rig.written(), presetBytes());
    verifyPace(rig.modem().lineArrivals(), clicked);
    QVERIFY(rig.boxes().isEmpty());
}

void tst_preset::closedPortSendsNothing_data()
{
    QTest::addColumn<CloseBy>("closeBy");
    QTest::addColumn<bool>("settingsEnabled");
    QTest::newRow("never opened") << CloseBy([](Rig&) {}) << false;
    QTest::newRow("closed with the port button") << CloseBy([](Rig& rig) {
        QVERIFY(rig.open());
        rig.clickPortButton();
    }) << false;
    // The button stays enabled, so the handler's own check is what stops it.
    QTest::newRow("closed underneath the window") << CloseBy([](Rig& rig) {
        QVERIFY(rig.open());
        rig.comm().setPortOpen(false);
    }) << true;
}

void tst_preset::closedPortSendsNothing()
{
    QFETCH(CloseBy, closeBy);
    QFETCH(bool, settingsEnabled);
    Rig rig;
    closeBy(rig);
    QVERIFY(!rig.comm().PortOpen());
    QCOMPARE(rig.cmdDF()->isEnabled(), settingsEnabled);

    // Even one pause would take this long.
    Clock::time_point clicked;
    QVERIFY(runPreset(rig, clicked) < 100ms);

    QCOMPARE(rig.written(), QByteArray());
    QVERIFY(rig.boxes().isEmpty());
}

void tst_preset::clickDuringARunWaitsForItsEnd()
{
    Rig rig;
    QVERIFY(rig.open());
    QPushButton* cmdDF = rig.cmdDF();
    PtyModem& modem = rig.modem();
    // Made here: events are the window thread's to create.
    const QPointF centre = QRectF(cmdDF->rect()).center();
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, centre, cmdDF->mapToGlobal(centre),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, centre, cmdDF->mapToGlobal(centre),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The user clicks again while row 3 is being sent.
    std::thread user([&] {
        waitForRows(modem, 3);
        QCoreApplication::postEvent(cmdDF, press);
        QCoreApplication::postEvent(cmdDF, release);
    });
    const auto firstClick = Clock::now();
    cmdDF->click();
    user.join();
    const auto firstRunEnd = Clock::now();

    // The first run ran alone and whole. Its last row went out a pause ago;
    // the wait for the far end's reader processes no events, so the queued
    // click cannot slip in meanwhile.
    waitForRows(modem, 22);
    QCOMPARE(modem.received(), presetBytes());

    // Qt kept the click in its queue: it starts a second whole run once the
    // first has returned, never one interleaved with it.
    QTRY_COMPARE_WITH_TIMEOUT(modem.received(), presetBytes() + presetBytes(), 10000);
    const auto at = modem.lineArrivals();
    QCOMPARE(at.size(), std::size_t(44));
    QVERIFY(at[22] >= firstRunEnd);
    verifyPace({at.begin(), at.begin() + 22}, firstClick);
    verifyPace({at.begin() + 22, at.end()}, firstRunEnd);
}

QTEST_MAIN(tst_preset)
#include "tst_preset.moc"
