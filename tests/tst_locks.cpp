// A port is never shared: the component against lock files of every format
// found in the wild, a holder's flock, and the real minicom and picocom, each
// run on a terminal of its own, on the far side of a real pty.

#include "AnotherUser.h"
#include "LockFiles.h"
#include "OpenComm.h"
#include "PtyModem.h"
#include "serial/MSComm.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using kestrow::CommError;
using kestrow::CommErrorCode;
using kestrow::MSComm;
using kestrow::test::failureOf;
using kestrow::test::lockFileOf;
using kestrow::test::openAt;
using kestrow::test::PtyModem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr qint16 kPort = 3;

std::optional<CommError> openFailure(MSComm& comm)
{
    return failureOf([&] { openAt(comm, kPort); });
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The lock as minicom and pppd write it, and as Kestrow must.
QByteArray tenColumns(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// A program with a terminal of its own, as a user starts it in a window.
class TtyProgram
{
public:
    explicit TtyProgram(const QStringList& command)
    {
        std::vector<QByteArray> args;
        for (const QString& arg : command)
            args.push_back(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        QByteArrayList env{"TERM=vt100", "LANG=C"};
        for (char** e = environ; *e; ++e)
            if (qstrncmp(*e, "TERM=", 5) != 0 && qstrncmp(*e, "LANG=", 5) != 0)
                env << *e;
        std::vector<char*> envp;
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TtyProgram()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_terminal >= 0)
            ::close(m_terminal);
    }
    TtyProgram(const TtyProgram&) = delete;
    TtyProgram& operator=(const TtyProgram&) = delete;

    qint64 pid() const { return m_pid; }

    // Reads what the program has shown until it shows `text` or ends.
    bool shows(const QByteArray& text, std::chrono::milliseconds limit = 20s)
    {
        QDeadlineTimer deadline(limit);
        while (!m_output.contains(text) && !deadline.hasExpired()) {
            pollfd ready{m_terminal, POLLIN, 100};
            if (::poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(m_terminal, buffer, sizeof buffer);
                if (n <= 0)
                    break; // the program has ended and its terminal with it
                m_output.append(buffer, n);
            }
        }
        return m_output.contains(text);
    }
    // The exit code, once it has ended by itself; nothing if it runs on.
    std::optional<int> exitCode(std::chrono::milliseconds limit = 20s)
    {
        QDeadlineTimer deadline(limit);
        int status = 0;
        while (!deadline.hasExpired()) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            shows("\x01never", 50ms);
        }
        return std::nullopt;
    }
    const QByteArray& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_terminal = -1;
    bool m_ended = false;
    QByteArray m_output;
};

// This binary again, as another user's program:
//   --open-port <dir>         opens port 3 under dir as the port button
//                             would; says what came of it
//   --open-device <path>      a plain open, as any program makes; says
//                             "opened" or the system's reason
//   --hold-exclusive <path>   opens the device in exclusive mode, as a
//                             program that keeps no lock might; says "held"
//                             and holds it until its input closes
const char kOpenPort[] = "--open-port";
const char kOpenDevice[] = "--open-device";
const char kHoldExclusive[] = "--hold-exclusive";

int runChild(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString arg = QString::fromLocal8Bit(argv[2]);
    if (qstrcmp(argv[1], kOpenPort) == 0) {
        MSComm comm(arg);
        const std::optional<CommError> error = failureOf([&] { openAt(comm, kPort); });
        std::printf(
            "%s\n",
            error
                ? qPrintable(QStringLiteral("%1 %2").arg(error->number()).arg(error->description()))
                : "opened");
        return 0;
    }
    const int fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::printf("%s\n", fd >= 0 ? "opened" : std::strerror(errno));
    if (fd < 0 || qstrcmp(argv[1], kHoldExclusive) != 0)
        return 0;
    if (::ioctl(fd, TIOCEXCL) != 0)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

// This binary run as another user, with the device and its folder opened
// up to it.
class DeviceUser
{
public:
    DeviceUser(const QString& dir, const QString& device)
        : m_ready(
              m_user.isReady() &&
              QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther) &&
              QFile::setPermissions(device, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther))
    {}
    bool isReady() const { return m_ready; }

    void start(QProcess& process, const char* mode, const QString& arg) const
    {
        m_user.start(process, {QString::fromLatin1(mode), arg});
    }
    // What the program said, once it has ended.
    QString run(const char* mode, const QString& arg) const
    {
        QProcess process;
        start(process, mode, arg);
        if (!process.waitForFinished(30000))
            return QStringLiteral("the program did not end");
        return QString::fromLocal8Bit(process.readAllStandardOutput() +
                                      process.readAllStandardError())
            .trimmed();
    }

private:
    kestrow::test::AnotherUser m_user;
    bool m_ready;
};

// A process that lives as long as the test wants, and one already gone.
qint64 livePid(QProcess& process)
{
    process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    return process.waitForStarted(5000) ? process.processId() : 0;
}

qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    const qint64 pid = process.waitForStarted(5000) ? process.processId() : 0;
    process.waitForFinished(5000);
    return pid;
}

} // namespace

// What an ordinary user meets when opening a port.
enum class InTheWay
{
    DeviceForbidden,
    HeldByAnotherUser,
    StaleLockOfAnotherUser,
};
Q_DECLARE_METATYPE(InTheWay)

class tst_Locks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lockFilesOfEveryFormat_data();
    void lockFilesOfEveryFormat();
    void lockThatNamesNoProcessIsLeftToTheUser();
    void heldPortIsLockedForOthersAndFreedAtClose();
    void flockHolderKeepsThePort();
    void realMinicomHoldingThePort();
    void realMinicomMeetsOurLock();
    void realPicocomHoldingThePort();
    void realPicocomMeetsOurLock();
    void readsGoOnWhenAnotherReaderTakesTheBytes();
    void anotherUsersHolderIsRespected();
    void exclusiveModeKeepsOtherProgramsOut();
    void ordinaryUserIsToldWhatStandsInTheWay_data();
    void ordinaryUserIsToldWhatStandsInTheWay();

private:
    std::optional<QTemporaryDir> m_dir;
    std::optional<PtyModem> m_modem;
    // The alias the component opens, and the device behind it.
    QString aliasLock() const { return lockFileOf(m_modem->linkPath()); }
    QString deviceLock() const { return lockFileOf(m_modem->slavePath()); }
};

void tst_Locks::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_modem.emplace(m_dir->path(), kPort);
}

void tst_Locks::cleanup()
{
    // Whatever a test left in the shared lock folder for its own pty.
    QFile::remove(deviceLock());
    QFile::remove(aliasLock());
    m_modem.reset();
    m_dir.reset();
}

void tst_Locks::lockFilesOfEveryFormat_data()
{
    QTest::addColumn<QByteArray>("format"); // %1 stands for the PID
    QTest::addColumn<bool>("onAlias");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("old");

    const QList<std::pair<const char*, QByteArray>> formats{
        {"ten columns", QByteArray("%1\n")}, // right-justified below
        {"PID program user", QByteArray("%1 minicom root\n")},
        {"Qt's own", QByteArray("%1\nsleep\nbench\n")},
    };
    for (const auto& [name, format] : formats)
        for (const bool live : {true, false})
            for (const bool old : {false, true})
                QTest::addRow("%s, %s, %s", name, live ? "live" : "stale",
                              old ? "an hour old" : "just written")
                    << format << false << live << old;
    QTest::newRow("ten columns on the alias, live") << QByteArray("%1\n") << true << true << false;
    QTest::newRow("ten columns on the alias, stale")
        << QByteArray("%1\n") << true << false << false;
}

void tst_Locks::lockFilesOfEveryFormat()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, onAlias);
    QFETCH(bool, live);
    QFETCH(bool, old);

    QProcess sleeper;
    const qint64 pid = live ? livePid(sleeper) : deadPid();
    QVERIFY(pid > 0);
    QByteArray pidText = QByteArray::number(pid);
    if (format == "%1\n")
        pidText = pidText.rightJustified(10, ' ');
    const QByteArray content = QByteArray(format).replace("%1", pidText);
    const QString lock = onAlias ? aliasLock() : deviceLock();
    QVERIFY(writeFile(lock, content));
    if (old) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }

    MSComm comm(m_dir->path());
    const std::optional<CommError> error = openFailure(comm);
    if (live) {
        QVERIFY(error);
        QCOMPARE(error->number(), int(CommErrorCode::PortBusy));
        QCOMPARE(error->description(),
                 QStringLiteral("COM3 (%1 \u2192 %2): the port is busy: sleep (PID %3) holds it "
                                "(lock file %4). Close that program first.")
                     .arg(m_modem->linkPath(), m_modem->slavePath())
                     .arg(pid)
                     .arg(lock));
        QVERIFY(!comm.PortOpen());
        QCOMPARE(readFile(lock), content); // the holder's lock is left alone
        sleeper.kill();
        sleeper.waitForFinished(5000);
        return;
    }
    QVERIFY2(!error, error ? qPrintable(error->description()) : "");
    QVERIFY(comm.PortOpen());
    QCOMPARE(readFile(lock), tenColumns(QCoreApplication::applicationPid()));
}

void tst_Locks::lockThatNamesNoProcessIsLeftToTheUser()
{
    // Half written, or some program's own format: whose it is cannot be
    // told, so it is neither taken nor removed.
    QVERIFY(writeFile(deviceLock(), "locked\n"));
    MSComm comm(m_dir->path());
    const std::optional<CommError> error = openFailure(comm);
    QVERIFY(error);
    QCOMPARE(error->number(), int(CommErrorCode::PortBusy));
    QVERIFY2(error->description().endsWith(
                 QStringLiteral(": the port is busy: the lock file %1 does not name a program. If "
                                "no program uses the port, remove that file.")
                     .arg(deviceLock())),
             qPrintable(error->description()));
    QCOMPARE(readFile(deviceLock()), QByteArray("locked\n"));
}

void tst_Locks::heldPortIsLockedForOthersAndFreedAtClose()
{
    MSComm holder(m_dir->path());
    openAt(holder, kPort);
    // Under both names, in the form every program reads.
    const QByteArray ours = tenColumns(QCoreApplication::applicationPid());
    QCOMPARE(readFile(deviceLock()), ours);
    QCOMPARE(readFile(aliasLock()), ours);

    // Qt's own lock files do not judge it stale and take it.
    QLockFile qtLock(deviceLock());
    QVERIFY(!qtLock.tryLock(0));
    QCOMPARE(readFile(deviceLock()), ours);

    // A second instance, by the alias or by the device's own name, is
    // refused, and takes nothing from the holder.
    QTemporaryDir other;
    QVERIFY(QFile::link(m_modem->slavePath(), other.path() + QStringLiteral("/com3")));
    for (const QString& dir : {m_dir->path(), other.path()}) {
        MSComm second(dir);
        const std::optional<CommError> error = openFailure(second);
        QVERIFY(error);
        QCOMPARE(error->number(), int(CommErrorCode::PortBusy));
        QVERIFY2(error->description().contains(
                     QStringLiteral(": the port is busy: tst_locks (PID %1) holds it")
                         .arg(QCoreApplication::applicationPid())),
                 qPrintable(error->description()));
    }
    QCOMPARE(readFile(deviceLock()), ours);
    holder.setOutput(QStringLiteral("still mine"));
    QTRY_COMPARE(m_modem->received(), QByteArray("still mine"));

    holder.setPortOpen(false);
    QVERIFY(!QFile::exists(deviceLock()));
    QVERIFY(!QFile::exists(aliasLock()));
    // A lock that is no longer ours is not removed at close.
    openAt(holder, kPort);
    QVERIFY(QFile::remove(aliasLock()));
    QVERIFY(writeFile(aliasLock(), tenColumns(1)));
    holder.setPortOpen(false);
    QCOMPARE(readFile(aliasLock()), tenColumns(1));
}

void tst_Locks::flockHolderKeepsThePort()
{
    // flock(1) holds the device the way picocom and tio do, writing no lock.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {m_modem->slavePath(), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("echo locked; exec sleep 600")});
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY(holder.waitForReadyRead(10000));

    MSComm comm(m_dir->path());
    const std::optional<CommError> error = openFailure(comm);
    QVERIFY(error);
    QCOMPARE(error->number(), int(CommErrorCode::PortBusy));
    QVERIFY2(error->description().endsWith(
                 QStringLiteral(": the port is busy: flock (PID %1) holds it (a lock on the "
                                "device). Close that program first.")
                     .arg(holder.processId())),
             qPrintable(error->description()));
    QVERIFY(!comm.PortOpen());
    QVERIFY(!QFile::exists(deviceLock()));
    QVERIFY(!QFile::exists(aliasLock()));
    holder.kill();
    holder.waitForFinished(5000);
}

void tst_Locks::realMinicomHoldingThePort()
{
    TtyProgram minicom({QStringLiteral("minicom"), QStringLiteral("-D"), m_modem->slavePath(),
                        QStringLiteral("-b"), QStringLiteral("9600")});
    QVERIFY2(minicom.shows("Welcome to minicom"), minicom.output().constData());
    const QByteArray itsLock = tenColumns(minicom.pid());
    QCOMPARE(readFile(deviceLock()), itsLock);

    MSComm comm(m_dir->path());
    const std::optional<CommError> error = openFailure(comm);
    QVERIFY(error);
    QCOMPARE(error->description(),
             QStringLiteral("COM3 (%1 \u2192 %2): the port is busy: minicom (PID %3) holds it "
                            "(lock file %4). Close that program first.")
                 .arg(m_modem->linkPath(), m_modem->slavePath())
                 .arg(minicom.pid())
                 .arg(deviceLock()));
    QCOMPARE(readFile(deviceLock()), itsLock);
}

void tst_Locks::realMinicomMeetsOurLock()
{
    MSComm comm(m_dir->path());
    openAt(comm, kPort);
    TtyProgram minicom({QStringLiteral("minicom"), QStringLiteral("-D"), m_modem->slavePath(),
                        QStringLiteral("-b"), QStringLiteral("9600")});
    QVERIFY2(minicom.shows("is locked"), minicom.output().constData());
    QVERIFY(minicom.exitCode().has_value());
    QCOMPARE(readFile(deviceLock()), tenColumns(QCoreApplication::applicationPid()));
    // Nothing of minicom's start-up reached the modem.
    comm.setOutput(QStringLiteral("AT\r"));
    QTRY_COMPARE(m_modem->received(), QByteArray("AT\r"));
}

void tst_Locks::realPicocomHoldingThePort()
{
    TtyProgram picocom({QStringLiteral("picocom"), QStringLiteral("-b"), QStringLiteral("9600"),
                        m_modem->slavePath()});
    QVERIFY2(picocom.shows("Terminal ready"), picocom.output().constData());

    MSComm comm(m_dir->path());
    const std::optional<CommError> error = openFailure(comm);
    QVERIFY(error);
    QCOMPARE(error->description(),
             QStringLiteral("COM3 (%1 \u2192 %2): the port is busy: picocom (PID %3) holds it "
                            "(a lock on the device). Close that program first.")
                 .arg(m_modem->linkPath(), m_modem->slavePath())
                 .arg(picocom.pid()));
    QVERIFY(!comm.PortOpen());

    // picocom still has the line: what the modem sends reaches it.
    m_modem->send("RING\r\n");
    QVERIFY2(picocom.shows("RING"), picocom.output().constData());
}

void tst_Locks::realPicocomMeetsOurLock()
{
    MSComm comm(m_dir->path());
    openAt(comm, kPort);
    TtyProgram picocom({QStringLiteral("picocom"), QStringLiteral("-b"), QStringLiteral("9600"),
                        m_modem->slavePath()});
    const std::optional<int> code = picocom.exitCode();
    QVERIFY2(code.has_value(), picocom.output().constData());
    QVERIFY(*code != 0);
    QVERIFY2(picocom.output().contains("FATAL: cannot"), picocom.output().constData());

    // And the line is still ours alone.
    QSignalSpy onComm(&comm, &MSComm::OnComm);
    m_modem->send("OK\r\n");
    QString got;
    QDeadlineTimer deadline(10s);
    while (got.size() < 4 && !deadline.hasExpired())
        if (onComm.wait(200) || comm.CommEvent() == kestrow::comEvReceive)
            got += comm.Input();
    QCOMPARE(got, QStringLiteral("OK\r\n"));
}

void tst_Locks::readsGoOnWhenAnotherReaderTakesTheBytes()
{
    // A program that opened the line before us, and takes neither lock,
    // reads from it too: some of our wakes then find nothing to read.
    const int other = ::open(QFile::encodeName(m_modem->slavePath()).constData(),
                             O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    MSComm comm(m_dir->path());
    openAt(comm, kPort);
    QSignalSpy lost(&comm, &MSComm::PortLost);

    std::atomic<bool> stop{false};
    std::atomic<qint64> stolen{0};
    std::thread thief([&] {
        char buffer[64];
        while (!stop) {
            pollfd ready{other, POLLIN, 0};
            if (::poll(&ready, 1, 5) > 0) {
                const ssize_t n = ::read(other, buffer, sizeof buffer);
                if (n > 0)
                    stolen += n;
            }
        }
    });
    // Read only when told to, as the window does.
    QString got;
    QObject::connect(&comm, &MSComm::OnComm, &comm, [&] { got += comm.Input(); });
    for (int i = 0; i < 2000 && lost.isEmpty(); ++i) {
        m_modem->send("x");
        QCoreApplication::processEvents();
    }
    stop = true;
    thief.join();
    ::close(other);
    QVERIFY2(stolen > 0, "the other reader took nothing: the race was not run");
    QVERIFY2(lost.isEmpty(),
             lost.isEmpty() ? ""
                            : qPrintable(lost.first().first().value<CommError>().description()));
    QVERIFY(comm.PortOpen());

    // With the other reader gone, every byte is ours again.
    m_modem->send("END");
    QTRY_VERIFY2(got.endsWith(QStringLiteral("END")), qPrintable(got.right(20)));
}

void tst_Locks::anotherUsersHolderIsRespected()
{
    const DeviceUser user(m_dir->path(), m_modem->slavePath());
    QVERIFY(user.isReady());

    // A lock of a process the user may not signal (kill gives EPERM) is a
    // live one: init's, seen by whoever is not root.
    QVERIFY(writeFile(deviceLock(), tenColumns(1)));
    const QString locked = user.run(kOpenPort, m_dir->path());
    QVERIFY2(
        locked.startsWith(QStringLiteral("8012 ")) &&
            locked.contains(QStringLiteral("(PID 1) holds it (lock file %1)").arg(deviceLock())),
        qPrintable(locked));
    QCOMPARE(readFile(deviceLock()), tenColumns(1));
    QVERIFY(QFile::remove(deviceLock()));

    // The device open in exclusive mode by a program that keeps neither a
    // lock file nor flock: the message names a program that has it open.
    QProcess holder;
    user.start(holder, kHoldExclusive, m_modem->slavePath());
    QVERIFY(holder.waitForStarted(5000));
    const qint64 holderPid = holder.processId();
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(10000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("held"), said.constData());
    const QString exclusive = user.run(kOpenPort, m_dir->path());
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));

    // Another user sees only its own processes: the holder. This user sees
    // this test too, which has the pty open for the far end.
    QList<qint64> openers{holderPid};
    if (::geteuid() != 0)
        openers << QCoreApplication::applicationPid();
    static const QRegularExpression named(
        QStringLiteral("^8012 COM3 \\(.*\\): the port is busy: tst_locks \\(PID (\\d+)\\) has "
                       "it open for itself\\. Close that program first\\.$"));
    const QRegularExpressionMatch match = named.match(exclusive);
    QVERIFY2(match.hasMatch(), qPrintable(exclusive));
    QVERIFY2(openers.contains(match.captured(1).toLongLong()), qPrintable(exclusive));
    QVERIFY(!QFile::exists(deviceLock()));
    QVERIFY(!QFile::exists(aliasLock()));
}

void tst_Locks::exclusiveModeKeepsOtherProgramsOut()
{
    const DeviceUser user(m_dir->path(), m_modem->slavePath());
    QVERIFY(user.isReady());
    QCOMPARE(user.run(kOpenDevice, m_modem->slavePath()), QStringLiteral("opened"));

    // A program that looks at no lock cannot open the port either (root
    // can; flock keeps those that ask for it out).
    MSComm comm(m_dir->path());
    openAt(comm, kPort);
    QCOMPARE(user.run(kOpenDevice, m_modem->slavePath()),
             QString::fromLocal8Bit(std::strerror(EBUSY)));

    comm.setPortOpen(false);
    QCOMPARE(user.run(kOpenDevice, m_modem->slavePath()), QStringLiteral("opened"));
}

void tst_Locks::ordinaryUserIsToldWhatStandsInTheWay_data()
{
    QTest::addColumn<InTheWay>("inTheWay");
    QTest::newRow("device the user may not open") << InTheWay::DeviceForbidden;
    QTest::newRow("port held by another user's program") << InTheWay::HeldByAnotherUser;
    QTest::newRow("dead program's lock the user may not remove")
        << InTheWay::StaleLockOfAnotherUser;
}

void tst_Locks::ordinaryUserIsToldWhatStandsInTheWay()
{
    QFETCH(InTheWay, inTheWay);
    const DeviceUser user(m_dir->path(), m_modem->slavePath());
    QVERIFY(user.isReady());
    const QString port =
        QStringLiteral("COM3 (%1 \u2192 %2)").arg(m_modem->linkPath(), m_modem->slavePath());
    MSComm holder(m_dir->path());
    QString expected;
    switch (inTheWay) {
    case InTheWay::DeviceForbidden:
        // As a modem's node is for whoever is not in dialout.
        QVERIFY(QFile::setPermissions(m_modem->slavePath(), {}));
        expected = QStringLiteral("8011 %1: cannot open: %2. Join the dialout group (sudo usermod "
                                  "-aG dialout $USER), then log out and in again.")
                       .arg(port, QString::fromLocal8Bit(std::strerror(EACCES)));
        break;
    case InTheWay::HeldByAnotherUser:
        openAt(holder, kPort);
        expected = QStringLiteral("8012 %1: the port is busy: tst_locks (PID %2) holds it (lock "
                                  "file %3). Close that program first.")
                       .arg(port)
                       .arg(QCoreApplication::applicationPid())
                       .arg(deviceLock());
        break;
    case InTheWay::StaleLockOfAnotherUser: {
        // The lock folder is sticky: only the owner of a lock removes it.
        if (::geteuid() != 0)
            QSKIP("only a run as root can leave a lock another user may not remove");
        const qint64 dead = deadPid();
        QVERIFY(dead > 0);
        QVERIFY(writeFile(deviceLock(), tenColumns(dead)));
        expected = QStringLiteral("8012 %1: the port is busy: the lock file %2 of a program that "
                                  "has ended (PID %3) cannot be removed: %4. Remove it (sudo rm "
                                  "%2).")
                       .arg(port, deviceLock())
                       .arg(dead)
                       .arg(QString::fromLocal8Bit(std::strerror(EPERM)));
        break;
    }
    }

    QCOMPARE(user.run(kOpenPort, m_dir->path()), expected);
    // The refused open took nothing from what was there.
    if (inTheWay == InTheWay::HeldByAnotherUser)
        QCOMPARE(readFile(deviceLock()), tenColumns(QCoreApplication::applicationPid()));
    if (inTheWay == InTheWay::StaleLockOfAnotherUser)
        QVERIFY(QFile::exists(deviceLock()));
}

int main(int argc, char* argv[])
{
    if (argc == 3 && (qstrcmp(argv[1], kOpenPort) == 0 || qstrcmp(argv[1], kOpenDevice) == 0 ||
                      qstrcmp(argv[1], kHoldExclusive) == 0))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Locks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_locks.moc"
