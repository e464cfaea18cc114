// The modem preset sequence as the modem sees it: the real window, a real
// component and the far end of a pty that stamps every byte it receives.
#include "BoxWatcher.h"
#include "PtyModem.h"

#include "serial/CommError.h"
#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::test::BoxWatcher;
using kestrow::test::PtyModem;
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
constexpr int kComPort = 1;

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

} // namespace

class tst_preset : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendsTheTableOnceAtItsPace();
    void answersKeepThePaceAndShowAfterTheRun_data();
    void answersKeepThePaceAndShowAfterTheRun();
    void closedPortSendsNothing_data();
    void closedPortSendsNothing();
    void failedWriteEndsTheRunAtThatRow();
    void clickDuringARunWaitsForItsEnd();

private:
    template <typename T> T* control(const char* name) const
    {
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }
    void openPort();
    // Clicks the Settings button; returns when its handler did.
    std::chrono::milliseconds runPreset();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyModem> m_modem;
    std::unique_ptr<frmMain> m_window;
    MSComm* m_comm = nullptr; // owned by the window
    std::unique_ptr<BoxWatcher> m_boxes;
    Clock::time_point m_clicked; // when runPreset() last clicked
};

void tst_preset::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_modem = std::make_unique<PtyModem>(m_dir->path(), kComPort);
    auto comm = std::make_unique<MSComm>(m_dir->path());
    m_comm = comm.get();
    m_window = std::make_unique<frmMain>(std::move(comm));
    m_window->show();
    m_boxes = std::make_unique<BoxWatcher>();
}

void tst_preset::cleanup()
{
    m_boxes.reset();
    m_window.reset();
    m_comm = nullptr;
    m_modem.reset();
    m_dir.reset();
}

void tst_preset::openPort()
{
    control<QPushButton>("cmdSwitchPort")->click();
    QCOMPARE(control<QPushButton>("cmdSwitchPort")->text(), QStringLiteral("Close Port"));
    QVERIFY(control<QPushButton>("cmdDF")->isEnabled());
}

std::chrono::milliseconds tst_preset::runPreset()
{
    m_clicked = Clock::now();
    control<QPushButton>("cmdDF")->click();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_clicked);
}

void tst_preset::sendsTheTableOnceAtItsPace()
{
    openPort();
    const QString statusBefore = control<QLabel>("Panel1")->text();

    const auto took = runPreset();

    QVERIFY2(took >= kMinRun, qPrintable(QStringLiteral("returned after %1 ms").arg(took.count())));
    QTRY_COMPARE(m_modem->received().size(), presetBytes().size());
    QCOMPARE(m_modem->received(), presetBytes());
    QVERIFY(!m_modem->received().contains('\n'));
    const auto at = m_modem->lineArrivals();
    QCOMPARE(at.size(), std::size_t(22));
    verifyPace(at, m_clicked);

    // The run leaves no trace in the window.
    QTest::qWait(50);
    QCOMPARE(control<QPlainTextEdit>("txtData")->toPlainText(), QString());
    QCOMPARE(control<QLabel>("Panel1")->text(), statusBefore);
    QVERIFY(control<QPushButton>("cmdDF")->isEnabled());
    QVERIFY(m_boxes->boxes().isEmpty());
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
    m_modem->setResponder([answers, rejected](const QByteArray& line) {
        const std::lock_guard lock(answers->mutex);
        answers->at.push_back(Clock::now());
        // A modem with echo on sends the line back with its CR, then the result.
        return line + "\r\r\n" + (rejected.contains(line) ? "ERROR" : "OK") + "\r\n";
    });
    openPort();
    auto* txtData = control<QPlainTextEdit>("txtData");

    runPreset();
    const auto runEnd = Clock::now();
    const QString shownAtReturn = txtData->toPlainText();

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
    QTRY_COMPARE(txtData->toPlainText(), expected);

    QCOMPARE(m_modem->received(), presetBytes());
    verifyPace(m_modem->lineArrivals(), m_clicked);
    QVERIFY(m_boxes->boxes().isEmpty());
}

void tst_preset::closedPortSendsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never opened") << QStringLiteral("never");
    QTest::newRow("closed with the port button") << QStringLiteral("button");
    // The button stays enabled, so the handler's own check is what stops it.
    QTest::newRow("closed underneath the window") << QStringLiteral("underneath");
}

void tst_preset::closedPortSendsNothing()
{
    QFETCH(QString, how);
    auto* cmdDF = control<QPushButton>("cmdDF");
    if (how != QLatin1String("never")) {
        openPort();
        if (how == QLatin1String("button"))
            control<QPushButton>("cmdSwitchPort")->click();
        else
            m_comm->setPortOpen(false);
    }
    QCOMPARE(cmdDF->isEnabled(), how == QLatin1String("underneath"));

    // Even one pause would take this long.
    QVERIFY(runPreset() < 100ms);

    // Anything written would be in the kernel already; give the far end's
    // reader time to collect it.
    QTest::qWait(150);
    QCOMPARE(m_modem->received(), QByteArray());
    QVERIFY(m_boxes->boxes().isEmpty());
}

void tst_preset::failedWriteEndsTheRunAtThatRow()
{
    constexpr int kRowsBeforeLoss = 5;
    openPort();
    // The modem goes away in the pause after row 5, as an unplugged one does.
    std::thread unplug([this] {
        waitForRows(*m_modem, kRowsBeforeLoss);
        m_modem->hangUp();
    });

    const auto took = runPreset();
    unplug.join();

    QByteArray sent;
    for (int i = 0; i < kRowsBeforeLoss; ++i)
        sent += kPreset[i] + '\r';
    QCOMPARE(m_modem->received(), sent);
    QVERIFY2(took < kMinRun, qPrintable(QStringLiteral("ran %1 ms").arg(took.count())));

    // Reported once, in the standard box, and the window shows the closed port.
    QTest::qWait(200);
    QCOMPARE(m_boxes->boxes().size(), 1);
    const auto box = m_boxes->boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);
    QVERIFY2(
        box.text.startsWith(QStringLiteral("Error:%1.")
                                .arg(static_cast<qint32>(kestrow::CommErrorCode::WriteFailed))),
        qPrintable(box.text));
    QCOMPARE(control<QPushButton>("cmdSwitchPort")->text(), QStringLiteral("Open Port"));
    QVERIFY(!control<QPushButton>("cmdDF")->isEnabled());
    QVERIFY(control<QComboBox>("cmbPortName")->isEnabled());
    QVERIFY(control<QComboBox>("cmbBaud")->isEnabled());
    QVERIFY(control<QLabel>("Panel1")->text().contains(QStringLiteral(" Close - ")));

    // The modem is plugged in again: the window opens it as usual.
    m_modem.reset(); // removes its link, so it must go before the new one
    m_modem = std::make_unique<PtyModem>(m_dir->path(), kComPort);
    openPort();
    QCOMPARE(m_boxes->boxes().size(), 1);
}

void tst_preset::clickDuringARunWaitsForItsEnd()
{
    openPort();
    auto* cmdDF = control<QPushButton>("cmdDF");
    // Made here: events are the window thread's to create.
    const QPointF centre = QRectF(cmdDF->rect()).center();
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, centre, cmdDF->mapToGlobal(centre),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, centre, cmdDF->mapToGlobal(centre),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The user clicks again while row 3 is being sent.
    std::thread user([&] {
        waitForRows(*m_modem, 3);
        QCoreApplication::postEvent(cmdDF, press);
        QCoreApplication::postEvent(cmdDF, release);
    });
    const auto firstClick = Clock::now();
    control<QPushButton>("cmdDF")->click();
    user.join();
    const auto firstRunEnd = Clock::now();

    // The first run ran alone and whole. Its last row went out a pause ago;
    // the wait for the far end's reader processes no events, so the queued
    // click cannot slip in meanwhile.
    waitForRows(*m_modem, 22);
    QCOMPARE(m_modem->received(), presetBytes());

    // Qt kept the click in its queue: it starts a second whole run once the
    // first has returned, never one interleaved with it.
    QTRY_COMPARE_WITH_TIMEOUT(m_modem->received(), presetBytes() + presetBytes(), 10000);
    const auto at = m_modem->lineArrivals();
    QCOMPARE(at.size(), std::size_t(44));
    QVERIFY(at[22] >= firstRunEnd);
    verifyPace({at.begin(), at.begin() + 22}, firstClick);
    verifyPace({at.begin() + 22, at.end()}, firstRunEnd);
}

QTEST_MAIN(tst_preset)
#include "tst_preset.moc"
