// The serial component on its own, against real pseudo-terminals.

#include "LockFiles.h"
#include "OpenComm.h"
#include "ProcessCpu.h"
#include "PtyModem.h"
#include "serial/MSComm.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using kestrow::CommError;
using kestrow::MSComm;
using kestrow::test::failureOf;
using kestrow::test::lockFileOf;
using kestrow::test::openAt;
using kestrow::test::PtyModem;
using namespace std::chrono_literals;

namespace {

// Collects what the component receives until `count` characters are in.
QString receive(MSComm& comm, qsizetype count)
{
    QString got;
    QSignalSpy onComm(&comm, &MSComm::OnComm);
    QDeadlineTimer deadline(10s);
    while (got.size() < count && !deadline.hasExpired()) {
        if (comm.CommEvent() == kestrow::comEvReceive)
            got += comm.Input();
        if (got.size() < count)
            onComm.wait(200);
    }
    return got;
}

// Puts something that is no serial port behind <dir>/com3; returns the
// device as a message must name it, or nothing if it could not.
using Place = std::function<QString(const QString& dir)>;

} // namespace

Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(std::function<std::optional<CommError>(const QString&, MSComm&)>)

class tst_MSComm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensAs8N1WithRtsCts_data();
    void opensAs8N1WithRtsCts();
    void noHandshakingAndNoReceiveEvents();
    void refusedValuesLeaveThePropertyAlone_data();
    void refusedValuesLeaveThePropertyAlone();
    void notASerialPort_data();
    void notASerialPort();
    void refusalsWithARealCause_data();
    void refusalsWithARealCause();
    void everyByteValueSurvives();
    void outputLeavesWhileTheThreadSleeps_data();
    void outputLeavesWhileTheThreadSleeps();
    void farEndGoneIsReportedOnceWithoutSpinning();
    void farEndGoneWhileItsSendWaitsOnAFullLine();
    void writeToAGoneFarEndThrowsAndIsToldNoOtherWay();

private:
    std::optional<QTemporaryDir> m_dir;
};

void tst_MSComm::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void tst_MSComm::cleanup()
{
    m_dir.reset();
}

void tst_MSComm::opensAs8N1WithRtsCts_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<speed_t>("speed");
    QTest::newRow("4800") << "4800" << speed_t(B4800);
    QTest::newRow("9600") << "9600" << speed_t(B9600);
    QTest::newRow("19200") << "19200" << speed_t(B19200);
    QTest::newRow("38400") << "38400" << speed_t(B38400);
    QTest::newRow("57600") << "57600" << speed_t(B57600);
    QTest::newRow("115200") << "115200" << speed_t(B115200);
}

void tst_MSComm::opensAs8N1WithRtsCts()
{
    QFETCH(QString, baud);
    QFETCH(speed_t, speed);
    PtyModem modem(m_dir->path(), 3);
    // Start the line at a speed none of the rows uses, so that the open has
    // to set it, and with the framing the open has to undo.
    {
        const int fd = ::open(QFile::encodeName(modem.slavePath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios tio = modem.lineSettings();
        ::cfsetspeed(&tio, B1200);
        tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE | CRTSCTS)) | CS7 | PARENB | CSTOPB;
        QCOMPARE(::tcsetattr(fd, TCSANOW, &tio), 0);
        ::close(fd);
    }
    MSComm comm(m_dir->path());
    const QString settings = baud + QStringLiteral(",N,8,1");

    openAt(comm, 3, settings);
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.Settings(), settings);

    const termios tio = modem.lineSettings();
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(CRTSCTS));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(::cfgetospeed(&tio), speed);
    QCOMPARE(::cfgetispeed(&tio), speed);

    comm.setPortOpen(false);
    QVERIFY(!comm.PortOpen());
    comm.setPortOpen(false); // closing twice is harmless
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.Settings(), settings);
}

void tst_MSComm::noHandshakingAndNoReceiveEvents()
{
    // The two values other than the window's that are kept: they are what a
    // component that was never told otherwise starts with.
    PtyModem modem(m_dir->path(), 3);
    {
        const int fd = ::open(QFile::encodeName(modem.slavePath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios tio = modem.lineSettings();
        tio.c_cflag |= CRTSCTS;
        QCOMPARE(::tcsetattr(fd, TCSANOW, &tio), 0);
        ::close(fd);
    }
    MSComm comm(m_dir->path());
    comm.setCommPort(3);
    comm.setHandshaking(0);
    comm.setRThreshold(0);
    comm.setPortOpen(true);
    QCOMPARE(modem.lineSettings().c_cflag & CRTSCTS, tcflag_t(0));

    QSignalSpy onComm(&comm, &MSComm::OnComm);
    modem.send("RING\r\n");
    QString got;
    QVERIFY(QTest::qWaitFor([&] {
        got += comm.Input();
        return got.size() >= 6;
    }));
    QCOMPARE(got, QStringLiteral("RING\r\n"));
    QCOMPARE(onComm.size(), 0);
}

void tst_MSComm::refusedValuesLeaveThePropertyAlone_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("number");

    // Malformed, and well-formed in other framings than the window's 8N1.
    const int settings = int(kestrow::CommErrorCode::InvalidSettings);
    for (const char* bad :
         {"",           "9600",        "9600,N,8",    "9600,N,8,1,",  "9600;N;8;1",
          "fast,N,8,1", "+9600,N,8,1", " 9600,N,8,1", "0,N,8,1",      "99999999999,N,8,1",
          "9600,X,8,1", "9600,N,9,1",  "9600,N,8,3",  "9600,N,8,1 ",  ",N,8,1",
          "9600,n,8,1", "9600,E,8,1",  "9600,O,8,1",  "9600,M,8,1",   "9600,S,8,1",
          "9600,N,7,1", "9600,N,6,1",  "9600,N,5,1",  "9600,N,8,1.5", "9600,N,8,2"})
        QTest::addRow("Settings \"%s\"", bad) << "Settings" << QString::fromLatin1(bad) << settings;

    const int handshaking = int(kestrow::CommErrorCode::InvalidHandshaking);
    for (const char* bad : {"-1", "1", "3", "4"})
        QTest::addRow("Handshaking %s", bad)
            << "Handshaking" << QString::fromLatin1(bad) << handshaking;

    const int port = int(kestrow::CommErrorCode::InvalidPortNumber);
    for (const char* bad : {"0", "-3", "256"})
        QTest::addRow("CommPort %s", bad) << "CommPort" << QString::fromLatin1(bad) << port;

    const int threshold = int(kestrow::CommErrorCode::InvalidThreshold);
    for (const char* bad : {"-1", "2", "1024"})
        QTest::addRow("RThreshold %s", bad)
            << "RThreshold" << QString::fromLatin1(bad) << threshold;

    const int length = int(kestrow::CommErrorCode::InvalidInputLength);
    for (const char* bad : {"-1", "1", "512"})
        QTest::addRow("InputLen %s", bad) << "InputLen" << QString::fromLatin1(bad) << length;
}

void tst_MSComm::refusedValuesLeaveThePropertyAlone()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(int, number);
    MSComm comm(m_dir->path());
    comm.setCommPort(7);
    comm.setHandshaking(2);
    comm.setSettings(QStringLiteral("19200,N,8,1"));
    comm.setRThreshold(1);
    comm.setInputLen(0);
    const auto number16 = qint16(value.toInt());

    const std::optional<CommError> error = failureOf([&] {
        if (property == QLatin1String("Settings"))
            comm.setSettings(value);
        else if (property == QLatin1String("Handshaking"))
            comm.setHandshaking(number16);
        else if (property == QLatin1String("CommPort"))
            comm.setCommPort(number16);
        else if (property == QLatin1String("RThreshold"))
            comm.setRThreshold(number16);
        else
            comm.setInputLen(number16);
    });

    QVERIFY(error);
    QCOMPARE(error->number(), number);
    QVERIFY2(error->description().contains(value), qPrintable(error->description()));
    // The refused value leaves everything as it was.
    QCOMPARE(comm.CommPort(), qint16(7));
    QCOMPARE(comm.Handshaking(), qint16(2));
    QCOMPARE(comm.Settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(comm.RThreshold(), qint16(1));
    QCOMPARE(comm.InputLen(), qint16(0));
    QVERIFY(!comm.PortOpen());
}

void tst_MSComm::notASerialPort_data()
{
    QTest::addColumn<Place>("place");
    const auto linkTo = [](const QString& target) {
        return Place([target](const QString& dir) {
            if (!QFile::link(target, dir + QStringLiteral("/com3")))
                return QString();
            return dir + QStringLiteral("/com3 \u2192 ") + target;
        });
    };
    QTest::newRow("regular file") << Place([](const QString& dir) {
        QFile file(dir + QStringLiteral("/com3"));
        if (!file.open(QIODevice::WriteOnly) || file.write("ATZ\r") != 4)
            return QString();
        return file.fileName();
    });
    QTest::newRow("FIFO") << Place([](const QString& dir) {
        const QString path = dir + QStringLiteral("/com3");
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return QString();
        return path;
    });
    QTest::newRow("link to /dev/null") << linkTo(QStringLiteral("/dev/null"));
    QTest::newRow("link to /dev/zero") << linkTo(QStringLiteral("/dev/zero"));
}

void tst_MSComm::notASerialPort()
{
    QFETCH(Place, place);
    const QString device = place(m_dir->path());
    QVERIFY(!device.isEmpty());
    MSComm comm(m_dir->path());

    const std::optional<CommError> error = failureOf([&] { openAt(comm, 3); });

    QVERIFY(error);
    QCOMPARE(error->number(), int(kestrow::CommErrorCode::NotASerialPort));
    const QString text = error->description();
    QVERIFY2(text.startsWith(QStringLiteral("COM3 (") + device +
                             QStringLiteral("): not a serial port: ")),
             qPrintable(text));
    QVERIFY2(
        text.endsWith(QStringLiteral(". It is a file, a pipe or a device with no line settings; "
                                     "point the COM alias at the modem.")),
        qPrintable(text));
    QVERIFY(!comm.PortOpen());
    // Nothing of the refused open stays behind: a real port opens next.
    QVERIFY(QFile::remove(m_dir->path() + QStringLiteral("/com3")));
    PtyModem modem(m_dir->path(), 3);
    openAt(comm, 3);
    QVERIFY(comm.PortOpen());
}

void tst_MSComm::refusalsWithARealCause_data()
{
    // Given the folder with the modem on COM3 and a component over it; does
    // what fails and hands back the failure.
    using Refusal = std::function<std::optional<CommError>(const QString& dir, MSComm& comm)>;
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("says");

    const int alreadyOpen = int(kestrow::CommErrorCode::PortAlreadyOpen);
    QTest::newRow("another port chosen while open") << Refusal([](const QString&, MSComm& comm) {
        openAt(comm, 3);
        return failureOf([&] { comm.setCommPort(4); });
    }) << alreadyOpen << QStringLiteral("is open: close it before choosing another port.");
    QTest::newRow("opened again while open") << Refusal([](const QString&, MSComm& comm) {
        openAt(comm, 3);
        return failureOf([&] { comm.setPortOpen(true); });
    }) << alreadyOpen << QStringLiteral("is already open.");

    // A pty whose master has not unlocked it: the node is there, readable
    // and writable, and the kernel refuses the open with EIO.
    QTest::newRow("pty still locked by its master")
        << Refusal([](const QString& dir, MSComm& comm) -> std::optional<CommError> {
               const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
               if (master < 0 || ::grantpt(master) != 0)
                   return CommError(0, QStringLiteral("no pty"));
               const QString slave = QString::fromLocal8Bit(::ptsname(master));
               QFile::remove(dir + QStringLiteral("/com3"));
               QFile::link(slave, dir + QStringLiteral("/com3"));
               auto error = failureOf([&] { openAt(comm, 3); });
               ::close(master);
               return error;
           })
        << int(kestrow::CommErrorCode::OpenFailed) << QString::fromLocal8Bit(std::strerror(EIO));

    // A pty takes any baud rate it is given, so none refuses one here; a
    // UART driver with no divisor for the rate does, and that is what
    // UnsupportedSetting stays for.
}

void tst_MSComm::refusalsWithARealCause()
{
    using Refusal = std::function<std::optional<CommError>(const QString& dir, MSComm& comm)>;
    QFETCH(Refusal, refusal);
    QFETCH(int, number);
    QFETCH(QString, says);
    PtyModem modem(m_dir->path(), 3);
    MSComm comm(m_dir->path());

    const std::optional<CommError> error = refusal(m_dir->path(), comm);

    QVERIFY(error);
    QCOMPARE(error->number(), number);
    QVERIFY2(error->description().startsWith(QStringLiteral("COM3 (")),
             qPrintable(error->description()));
    QVERIFY2(error->description().contains(says), qPrintable(error->description()));
}

void tst_MSComm::everyByteValueSurvives()
{
    PtyModem modem(m_dir->path(), 3);
    MSComm comm(m_dir->path());
    openAt(comm, 3, QStringLiteral("115200,N,8,1"));

    QByteArray all(256, '\0');
    QString allText(256, QChar());
    for (int i = 0; i < 256; ++i) {
        all[i] = char(i);
        allText[i] = QChar(char16_t(i));
    }

    modem.send(all);
    const QString in = receive(comm, all.size());
    QCOMPARE(comm.CommEvent(), kestrow::comEvReceive);
    QCOMPARE(in, allText);

    comm.setOutput(allText);
    QTRY_COMPARE(modem.received(), all);

    // A character beyond one byte goes out as '?', keeping one byte each.
    modem.clearReceived();
    comm.setOutput(QStringLiteral("A\u0100B\u20AC\u00FFC"));
    QTRY_COMPARE(modem.received(), QByteArray("A?B?\xFF"
                                              "C"));
}

void tst_MSComm::outputLeavesWhileTheThreadSleeps_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("one command") << QByteArray("AT&F\r");
    QByteArray big(4096, 'x');
    big.back() = '\r';
    QTest::newRow("4 KiB") << big;
}

void tst_MSComm::outputLeavesWhileTheThreadSleeps()
{
    QFETCH(QByteArray, bytes);
    PtyModem modem(m_dir->path(), 3);
    MSComm comm(m_dir->path());
    openAt(comm, 3);

    // No event loop runs here: what arrives was sent by setOutput itself.
    comm.setOutput(QString::fromLatin1(bytes));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (modem.received().size() < bytes.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    QCOMPARE(modem.received(), bytes);
}

void tst_MSComm::farEndGoneIsReportedOnceWithoutSpinning()
{
    PtyModem modem(m_dir->path(), 3);
    MSComm comm(m_dir->path());
    openAt(comm, 3);
    QSignalSpy lost(&comm, &MSComm::PortLost);
    QSignalSpy onComm(&comm, &MSComm::OnComm);

    QVERIFY(QFile::exists(lockFileOf(modem.slavePath())));
    QVERIFY(QFile::exists(lockFileOf(modem.linkPath())));
    modem.hangUp();
    QVERIFY(lost.wait(5000));
    QVERIFY(!comm.PortOpen());
    // A lost port leaves no lock behind.
    QVERIFY(!QFile::exists(lockFileOf(modem.slavePath())));
    QVERIFY(!QFile::exists(lockFileOf(modem.linkPath())));

    // Over a further second: no second report, and the thread stays idle
    // (Qt alone would raise the read error in a tight loop, at full CPU).
    const auto cpuBefore = kestrow::test::processCpuTime();
    QVERIFY(!lost.wait(1000));
    const auto cpuUsed = std::chrono::duration_cast<std::chrono::microseconds>(
        kestrow::test::processCpuTime() - cpuBefore);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(onComm.size(), 0);
    QVERIFY2(cpuUsed < 300ms, qPrintable(QStringLiteral("%1 us of CPU").arg(cpuUsed.count())));

    const auto error = lost.first().first().value<CommError>();
    QCOMPARE(error.number(), int(kestrow::CommErrorCode::DeviceLost));
    // The device as the open resolved it, and what happened to it.
    QVERIFY2(error.description().startsWith(QStringLiteral("COM3 (") + modem.linkPath() +
                                            QStringLiteral(" \u2192 ") + modem.slavePath() +
                                            QStringLiteral("): ")),
             qPrintable(error.description()));
    QVERIFY2(error.description().contains(
                 QStringLiteral("the device was unplugged or closed at the far end")),
             qPrintable(error.description()));

    comm.setPortOpen(false); // harmless on a port the loss has closed
    QVERIFY(!comm.PortOpen());
    const std::optional<CommError> write = failureOf([&] { comm.setOutput(QStringLiteral("AT")); });
    QVERIFY(write);
    QCOMPARE(write->number(), int(kestrow::CommErrorCode::PortNotOpen));
}

void tst_MSComm::farEndGoneWhileItsSendWaitsOnAFullLine()
{
    PtyModem modem(m_dir->path(), 3);
    // Opened before the component takes the line for itself, to see how
    // much waits on it.
    const int watch =
        ::open(QFile::encodeName(modem.slavePath()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(watch >= 0);
    MSComm comm(m_dir->path());
    openAt(comm, 3);
    QSignalSpy lost(&comm, &MSComm::PortLost);

    // No event loop runs, so nothing reads: the far end's send fills the
    // line and waits, until the far end goes from under it.
    std::atomic<bool> sent{false};
    std::thread farEnd([&] {
        modem.send(QByteArray(1 << 20, 'x'));
        sent = true;
    });
    int waiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::ioctl(watch, FIONREAD, &waiting) == 0 && waiting == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ::close(watch);
    const bool sendWaited = !sent;
    modem.hangUp();
    farEnd.join();
    QVERIFY(waiting > 0);
    QVERIFY(sendWaited);

    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.first().first().value<CommError>().number(),
             int(kestrow::CommErrorCode::DeviceLost));
    QVERIFY(!comm.PortOpen());
}

void tst_MSComm::writeToAGoneFarEndThrowsAndIsToldNoOtherWay()
{
    PtyModem modem(m_dir->path(), 3);
    MSComm comm(m_dir->path());
    openAt(comm, 3);
    QSignalSpy lost(&comm, &MSComm::PortLost);
    // No event loop runs between the two: the write is the first to meet the loss.
    modem.hangUp();

    const std::optional<CommError> error =
        failureOf([&] { comm.setOutput(QStringLiteral("AT\r")); });

    QVERIFY(error);
    QCOMPARE(error->number(), int(kestrow::CommErrorCode::WriteFailed));
    QVERIFY2(error->description().endsWith(QStringLiteral("The port has been closed.")),
             qPrintable(error->description()));
    QVERIFY(!comm.PortOpen());
    QVERIFY(!QFile::exists(lockFileOf(modem.slavePath())));
    // The caller has it; neither the call nor the event loop after it
    // reports it again.
    lost.wait(500);
    QCOMPARE(lost.size(), 0);
}

QTEST_GUILESS_MAIN(tst_MSComm)
#include "tst_mscomm.moc"
