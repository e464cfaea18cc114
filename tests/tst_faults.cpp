// Faults and hostile input, end to end: the real window over a real component
// and the far end of real pseudo-terminals. Whatever goes wrong, the user sees
// one message, a window that tells the truth about the port, an idle process,
// and a port that can be opened again; whatever arrives is kept and shown.
#include "AnotherUser.h"
#include "LockFiles.h"
#include "ProcessCpu.h"
#include "Rig.h"

#include "serial/CommError.h"
#include "serial/MSComm.h"
#include "window/DisplayMapper.h"
#include "window/EntryBox.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

using namespace std::chrono_literals;
using kestrow::CommErrorCode;
using kestrow::MSComm;
using kestrow::test::BoxWatcher;
using kestrow::test::lockFileOf;
using kestrow::test::processCpuTime;
using kestrow::test::PtyModem;
using kestrow::test::Rig;

namespace {

constexpr qint16 kPort = 3;
constexpr qint16 kMissingPort = 5;
constexpr qint16 kSparePort = 7;
constexpr auto kBoxWait = 10s;
constexpr auto kIdleSpan = 2s;
constexpr double kIdleCpuShare = 0.05;
// Transfers of megabytes on a shared machine: a bound on a hang, not a pace.
constexpr auto kBulkWait = 240s;
constexpr auto kMinPresetRun = 2200ms;
constexpr auto kAnswersWait = 20s;

const char kHoldPortArg[] = "--hold-port";
const char kForbiddenDeviceArg[] = "--forbidden-device";
const QString kUnplugged = QStringLiteral("the device was unplugged or closed at the far end");

int msOf(std::chrono::milliseconds span)
{
    return int(span.count());
}

// Another program holding the port: this binary started again as
// "--hold-port <dir> <n>". It opens port n under dir and holds it, lock and
// all, until its stdin closes.
int holdPort(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const char* dir = argv[2];
    const char* port = argv[3];
    MSComm comm(QString::fromLocal8Bit(dir));
    try {
        comm.setCommPort(static_cast<qint16>(QByteArray(port).toInt()));
        comm.setSettings(QStringLiteral("9600,N,8,1"));
        comm.setPortOpen(true);
    } catch (const kestrow::CommError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 2;
    }
    std::puts("held");
    std::fflush(stdout);
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// An ordinary user's window: this binary started again as
// "--forbidden-device", by a user who may not open the modem's device, as
// one not in dialout may not. Clicks the port button and says what the
// window showed: each box's text, then whether it shows the port closed.
int openForbiddenDevice(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Rig rig(kPort);
    if (!QFile::setPermissions(rig.modem().slavePath(), {}))
        return 2;
    rig.open(kPort);
    if (!rig.settle())
        return 3;
    for (const kestrow::test::SeenBox& box : rig.boxes())
        std::printf("%s\n", qPrintable(box.text));
    std::printf("%s\n", rig.showsClosed() && !rig.comm().PortOpen() ? "closed" : "open");
    return 0;
}

// Text with neither CR nor LF, so that what the box shows can be held
// against it character for character.
QByteArray printable(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = static_cast<char>(random.bounded(0x20, 0x7F));
    return bytes;
}

QString withoutBreaks(QString text)
{
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}

// What the output box shows for one received byte, on its own.
QString shownAs(uchar byte)
{
    return kestrow::DisplayMapper().map(QString(QChar(char16_t(byte))));
}

// What a fault leaves behind for the checks after it: another program that
// holds the port, and what the message must say beyond its first words.
struct Aftermath
{
    std::unique_ptr<QProcess> holder;
    QStringList mentions;
};

// Brings one fault about on a rig whose modem is on COM3.
using Cause = std::function<void(Rig& rig, Aftermath& after)>;

void openPort(Rig& rig)
{
    QVERIFY(rig.open(kPort));
}

void goneIdle(Rig& rig, Aftermath& after)
{
    openPort(rig);
    rig.modem().hangUp();
    // Asking what reached the far end must not disturb the port it asks about.
    QCOMPARE(rig.written(), QByteArray());
    after.mentions << kUnplugged;
}

// As udev does on an unplug: the SYMLINK goes before the window learns of
// the loss. The message still names the device that was opened.
void goneAfterItsAlias(Rig& rig, Aftermath& after)
{
    openPort(rig);
    QVERIFY(QFile::remove(rig.modem().linkPath()));
    rig.modem().hangUp();
    after.mentions << kUnplugged;
}

void goneMidPreset(Rig& rig, Aftermath&)
{
    constexpr int kRowsBeforeLoss = 5;
    openPort(rig);
    PtyModem& modem = rig.modem();
    // The modem goes away in the pause after row 5, as an unplugged one does.
    std::thread unplug([&modem] {
        const auto deadline = PtyModem::Clock::now() + 10s;
        while (modem.received().count('\r') < kRowsBeforeLoss && PtyModem::Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        modem.hangUp();
    });
    QElapsedTimer run;
    run.start();
    rig.cmdDF()->click();
    const auto took = std::chrono::milliseconds(run.elapsed());
    unplug.join();

    // The run ended at the row whose write failed.
    QCOMPARE(modem.received(), QByteArray("ATE1\rAT&F\rATQ0\rATV1\rAT+CR=0\r"));
    QVERIFY2(took < kMinPresetRun, qPrintable(QStringLiteral("ran %1 ms").arg(took.count())));
}

void goneMidFlood(Rig& rig, Aftermath& after)
{
    openPort(rig);
    PtyModem& modem = rig.modem();
    // The far end goes while the window still has its last bytes to read.
    std::thread flood([&modem] {
        modem.send(printable(4 << 20, 1));
        modem.hangUp();
    });
    const bool shown = rig.waitUntil([&rig] { return !rig.boxes().isEmpty(); }, kBulkWait);
    flood.join();
    QVERIFY(shown);
    QVERIFY(!rig.taken().isEmpty());
    after.mentions << kUnplugged;
}

void goneOnEnter(Rig& rig, Aftermath&)
{
    openPort(rig);
    // No event loop runs between the two: the write is the first to meet the loss.
    rig.modem().hangUp();
    rig.typeLine(QStringLiteral("ATI"));
}

void portLocked(Rig& rig, Aftermath& after)
{
    after.holder = std::make_unique<QProcess>();
    QProcess& holder = *after.holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kHoldPortArg), rig.dir(), QString::number(kPort)});
    QVERIFY(holder.waitForStarted(5000));
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(10000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("held"), holder.readAllStandardError().constData());
    after.mentions << QStringLiteral("the port is busy: %1 (PID %2) holds it (lock file %3). "
                                     "Close that program first.")
                          .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                          .arg(holder.processId())
                          .arg(lockFileOf(rig.modem().slavePath()));
    rig.open(kPort);
}

void deviceMissing(Rig& rig, Aftermath&)
{
    rig.open(kMissingPort);
}

// A pty has no modem lines, as a virtual or network port has none.
void dtrUnsupported(Rig& rig, Aftermath&)
{
    openPort(rig);
    rig.cmdReset()->click();

    // Shown by the click itself, which stopped at the line, before the
    // timer: no pulse, so no tick to fail a second time.
    QCOMPARE(rig.boxes().size(), 1);
    QVERIFY2(rig.boxes().first().text.startsWith(QStringLiteral("Error:8022.")),
             qPrintable(rig.boxes().first().text));
    QVERIFY(!rig.tmrDTR()->isActive());
    // The port stays open and the window goes on receiving.
    QCOMPARE(rig.cmdSwitchPort()->text(), QStringLiteral("Close Port"));
    QVERIFY(rig.deliver("RING\r\n"));
    QCOMPARE(rig.shown(), QStringLiteral("RING\n"));
}

} // namespace

Q_DECLARE_METATYPE(Cause)
Q_DECLARE_METATYPE(kestrow::CommErrorCode)

class tst_faults : public QObject
{
    Q_OBJECT

private slots:
    void faultLeavesAConsistentIdleWindow_data();
    void faultLeavesAConsistentIdleWindow();

    void everyByteValueIsKeptAndShown_data();
    void everyByteValueIsKeptAndShown();
    void bulkReceiveIsKeptWhole();
    void typedLineGoesOutOneBytePerCharacter_data();
    void typedLineGoesOutOneBytePerCharacter();
    void answersDuringAPresetRunArriveAfterItInFull();
    void lossWhileAnotherFailureIsShownIsToldAfterIt();
    void ordinaryUserIsRefusedTheDevice();

private:
    void verifyLaterOpenCarriesTraffic(Rig& rig);
};

void tst_faults::faultLeavesAConsistentIdleWindow_data()
{
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<CommErrorCode>("number");
    QTest::addColumn<qint16>("port");
    // Whether the message names the device the open resolved COMn to.
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("view");
    const QString lost = Rig::closedView(QStringLiteral("COM3 Close - 9600,N,8,1"));
    QTest::newRow("far end gone while idle")
        << Cause(goneIdle) << CommErrorCode::DeviceLost << kPort << true << lost;
    QTest::newRow("far end gone after its COM alias")
        << Cause(goneAfterItsAlias) << CommErrorCode::DeviceLost << kPort << true << lost;
    QTest::newRow("far end gone during a preset run")
        << Cause(goneMidPreset) << CommErrorCode::WriteFailed << kPort << true << lost;
    QTest::newRow("far end gone during a flood")
        << Cause(goneMidFlood) << CommErrorCode::DeviceLost << kPort << true << lost;
    QTest::newRow("far end gone as Enter is pressed")
        << Cause(goneOnEnter) << CommErrorCode::WriteFailed << kPort << true << lost;
    QTest::newRow("port held and locked by another program")
        << Cause(portLocked) << CommErrorCode::PortBusy << kPort << true << Rig::closedView({});
    QTest::newRow("device missing") << Cause(deviceMissing) << CommErrorCode::DeviceNotFound
                                    << kMissingPort << false << Rig::closedView({});
    QTest::newRow("DTR unsupported")
        << Cause(dtrUnsupported) << CommErrorCode::ModemLineFailed << kPort << true
        << Rig::openView(QStringLiteral("COM3 Open - 9600,N,8,1"));
}

void tst_faults::faultLeavesAConsistentIdleWindow()
{
    QFETCH(Cause, cause);
    QFETCH(CommErrorCode, number);
    QFETCH(qint16, port);
    QFETCH(bool, resolved);
    QFETCH(QString, view);
    Rig rig(kPort);
    Aftermath after;

    cause(rig, after);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!rig.boxes().isEmpty(), msOf(kBoxWait));

    // The settle period doubles as the idle check: an error loop would show
    // both as a second box and as CPU time.
    QSignalSpy another(&rig.user(), &BoxWatcher::seen);
    QElapsedTimer wall;
    wall.start();
    const auto cpuBefore = processCpuTime();
    const bool secondBox = another.wait(msOf(kIdleSpan));
    const auto cpu = processCpuTime() - cpuBefore;
    const double share = double(cpu.count()) / double(wall.nsecsElapsed());

    qInfo("%.2f%% CPU over the %lld ms after the fault", share * 100.0, qint64(wall.elapsed()));
    QVERIFY(!secondBox);
    QCOMPARE(rig.boxes().size(), 1);
    const kestrow::test::SeenBox box = rig.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);
    const QString device = resolved ? QStringLiteral("%1/com%2 \u2192 %3)")
                                          .arg(rig.dir())
                                          .arg(port)
                                          .arg(rig.modem().slavePath())
                                    : QString();
    const QString prefix =
        QStringLiteral("Error:%1.COM%2 (").arg(qint32(number)).arg(port) + device;
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    for (const QString& mention : after.mentions)
        QVERIFY2(box.text.contains(mention), qPrintable(box.text));
    QCOMPARE(rig.view(), view);
    QCOMPARE(rig.comm().PortOpen(), rig.showsOpen());
    QVERIFY(share < kIdleCpuShare);

    verifyLaterOpenCarriesTraffic(rig);
    // The modem plugged in again: the window opens it as usual.
    if (rig.modem().isGone()) {
        rig.replug();
        QVERIFY(rig.open(kPort));
        rig.clickPortButton();
        QVERIFY(rig.showsClosed());
    }
    QCOMPARE(rig.boxes().size(), 1);

    if (after.holder) {
        after.holder->closeWriteChannel();
        QVERIFY(after.holder->waitForFinished(5000));
    }
}

void tst_faults::verifyLaterOpenCarriesTraffic(Rig& rig)
{
    if (rig.showsOpen())
        rig.clickPortButton();
    PtyModem spare(rig.dir(), kSparePort);
    rig.open(kSparePort, QStringLiteral("19200"));
    QCOMPARE(rig.view(), Rig::openView(QStringLiteral("COM7 Open - 19200,N,8,1")));

    rig.typeLine(QStringLiteral("ATI"));
    QTRY_COMPARE(spare.received(), QByteArray("ATI\r"));
    spare.send("Kestrow test modem\r\nOK\r\n");
    QTRY_VERIFY(rig.taken().endsWith(QStringLiteral("Kestrow test modem\r\nOK\r\n")));
    QVERIFY(rig.shown().endsWith(QStringLiteral("Kestrow test modem\nOK\n")));

    // Closed before the spare modem goes, which would otherwise be a loss.
    rig.clickPortButton();
    QVERIFY(rig.showsClosed());
}

void tst_faults::everyByteValueIsKeptAndShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray up(256, '\0');
    QByteArray down(256, '\0');
    for (int i = 0; i < 256; ++i) {
        up[i] = char(i);
        down[i] = char(255 - i);
    }
    QTest::newRow("0x00 up to 0xFF") << up;
    QTest::newRow("0xFF down to 0x00") << down;
}

void tst_faults::everyByteValueIsKeptAndShown()
{
    QFETCH(QByteArray, bytes);
    Rig rig(kPort);
    QVERIFY(rig.open());

    QVERIFY(rig.deliver(bytes));

    QString sent;
    QString expected;
    for (const char b : bytes) {
        sent += QChar(char16_t(uchar(b)));
        expected += shownAs(uchar(b));
    }
    QCOMPARE(rig.taken(), sent);
    QCOMPARE(rig.readStack(), sent);
    QCOMPARE(rig.shown(), expected);
    QVERIFY(rig.boxes().isEmpty());
}

void tst_faults::bulkReceiveIsKeptWhole()
{
    // One write from the far end: the kernel hands it on in pieces of its own.
    const QByteArray bytes = printable(1 << 20, 7);
    QVERIFY(!bytes.contains("CONNECT")); // an answer would empty ReadStack
    Rig rig(kPort);
    QVERIFY(rig.open(kPort, QStringLiteral("115200")));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.deliver(bytes, kBulkWait));
    qInfo("%lld bytes received and shown in %lld ms", qint64(bytes.size()), clock.elapsed());
    // Nothing trails behind: what the far end sends next comes right after.
    QVERIFY(rig.deliver("\r\nEND"));

    const QString whole = QString::fromLatin1(bytes + "\r\nEND");
    QCOMPARE(rig.taken().size(), whole.size());
    QVERIFY(rig.taken() == whole);
    QVERIFY(withoutBreaks(rig.shown()) == withoutBreaks(whole));
    QVERIFY(rig.boxes().isEmpty());
}

void tst_faults::typedLineGoesOutOneBytePerCharacter_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("wire");

    // The longest line the entry box holds, all of Latin-1's printable range.
    QString longest;
    QByteArray longestWire;
    for (int i = 0; longest.size() < 32767; ++i) {
        const char16_t c = char16_t(0x20 + i % 0xE0);
        if (c >= 0x7F && c < 0xA0)
            continue;
        longest += QChar(c);
        longestWire += char(c);
    }
    QTest::newRow("32767 characters") << longest << longestWire;
    // A character beyond Latin-1 is one '?'; one outside the 16-bit plane is
    // two characters, so two '?'.
    QTest::newRow("outside Latin-1")
        << QStringLiteral("AT+CMGS=\"\u00e9\u20ac\u4e2d\U0001F4F6\u00ff\"")
        << QByteArray("AT+CMGS=\"\xe9????\xff\"");
}

void tst_faults::typedLineGoesOutOneBytePerCharacter()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, wire);
    Rig rig(kPort);
    QVERIFY(rig.open());

    rig.typeLine(line);
    QCOMPARE(rig.written(), wire + '\r');
    QVERIFY(rig.txtInput()->text().isEmpty());
    QVERIFY(rig.boxes().isEmpty());
}

void tst_faults::answersDuringAPresetRunArriveAfterItInFull()
{
    // Declared before the rig: its modem's thread answers until the modem goes.
    std::mutex mutex;
    QByteArray answered;
    Rig rig(kPort);
    QVERIFY(rig.open());
    // Long answers: more than the pty holds, so the modem must wait on the
    // window to take them, as a real one does under flow control.
    rig.modem().setResponder([&](const QByteArray& line) {
        const QByteArray answer = line + "\r\n" +
                                  printable(4000, quint32(qHash(line))).replace("OK", "ok") +
                                  "\r\nOK\r\n";
        const std::lock_guard lock(mutex);
        answered += answer;
        return answer;
    });

    rig.cmdDF()->click();
    // The run held the window's thread: nothing of the answers is in yet.
    QVERIFY(rig.taken().isEmpty());
    QVERIFY(rig.shown().isEmpty());

    const auto all = [&] {
        const std::lock_guard lock(mutex);
        return answered.count("\r\nOK\r\n") == 22 ? answered : QByteArray();
    };
    QVERIFY(rig.waitUntil([&] { return !all().isEmpty(); }, kAnswersWait));
    QVERIFY(rig.waitUntil([&] { return rig.taken().size() >= all().size(); }, kAnswersWait));
    QCOMPARE(rig.taken().size(), all().size());
    QVERIFY(rig.taken() == QString::fromLatin1(all()));
    QVERIFY(withoutBreaks(rig.shown()) == withoutBreaks(QString::fromLatin1(all())));
    QVERIFY(rig.boxes().isEmpty());
}

void tst_faults::lossWhileAnotherFailureIsShownIsToldAfterIt()
{
    Rig rig(kPort);
    openPort(rig);
    // The far end goes while the box of the first failure is still up, in
    // the loop that box runs inside its handler.
    bool unplugged = false;
    rig.user().whileUp([&](const kestrow::test::SeenBox&) {
        if (std::exchange(unplugged, true))
            return;
        rig.modem().hangUp();
        // The window tells the truth about the port at once, box or not.
        QVERIFY(rig.waitUntil([&] { return rig.showsClosed(); }));
    });
    rig.cmdReset()->click(); // a pty has no DTR line: the first failure

    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes().size(), 2, msOf(kBoxWait));
    QVERIFY2(rig.boxes().at(0).text.startsWith(QStringLiteral("Error:8022.")),
             qPrintable(rig.boxes().at(0).text));
    QVERIFY2(rig.boxes().at(1).text.startsWith(QStringLiteral("Error:8020.")),
             qPrintable(rig.boxes().at(1).text));
    // After it, not over it.
    QCOMPARE(rig.boxes().at(1).othersUp, 0);
    QCOMPARE(rig.view(), Rig::closedView(QStringLiteral("COM3 Close - 9600,N,8,1")));
    QSignalSpy another(&rig.user(), &BoxWatcher::seen);
    QVERIFY(!another.wait(500));
}

void tst_faults::ordinaryUserIsRefusedTheDevice()
{
    const kestrow::test::AnotherUser nobody;
    QVERIFY(nobody.isReady());
    QProcess user;
    user.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nobody.start(user, {QString::fromLatin1(kForbiddenDeviceArg)});
    QVERIFY(user.waitForFinished(60000));
    QCOMPARE(user.exitCode(), 0);

    const QStringList said = QString::fromLocal8Bit(user.readAllStandardOutput())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[0].startsWith(QStringLiteral("Error:8011.COM3 (")), qPrintable(said[0]));
    QVERIFY2(said[0].endsWith(QStringLiteral(": cannot open: %1. Join the dialout group (sudo "
                                             "usermod -aG dialout $USER), then log out and in "
                                             "again.")
                                  .arg(QString::fromLocal8Bit(std::strerror(EACCES)))),
             qPrintable(said[0]));
    QCOMPARE(said[1], QStringLiteral("closed"));
}

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], kHoldPortArg) == 0)
        return holdPort(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kForbiddenDeviceArg) == 0)
        return openForbiddenDevice(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_faults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
