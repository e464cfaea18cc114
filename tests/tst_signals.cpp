// A logout or a shutdown with the port open: the program must close the port,
// and with it remove its lock file, before it ends. The program runs here as
// a child process, with its port open on a pty the test holds.
#include "LockFiles.h"
#include "PtyModem.h"

#include "serial/MSComm.h"
#include "window/Program.h"
#include "window/frmMain.h"

#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

using kestrow::test::lockFileOf;
using kestrow::test::PtyModem;

namespace {

const char kChildArg[] = "--child";

// The program as main() runs it, over the device folder given, with the
// port button clicked once; says "open" when the port is.
int runChild(int argc, char* argv[])
{
    const QString deviceDir = QString::fromLocal8Bit(argv[2]);
    return kestrow::runProgram(
        argc, argv, [&] { return std::make_unique<kestrow::MSComm>(deviceDir); },
        [](kestrow::frmMain& window) {
            auto* button = window.findChild<QPushButton*>(QStringLiteral("cmdSwitchPort"));
            button->click();
            std::puts(button->text() == QLatin1String("Close Port") ? "open" : "not open");
            std::fflush(stdout);
        });
}

} // namespace

class tst_Signals : public QObject
{
    Q_OBJECT

private slots:
    void signalClosesThePortAndQuits_data();
    void signalClosesThePortAndQuits();
};

void tst_Signals::signalClosesThePortAndQuits_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_Signals::signalClosesThePortAndQuits()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    PtyModem modem(dir.path(), 1);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildArg), dir.path()});
    QVERIFY(child.waitForStarted(5000));
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(10000))
        said += child.readAllStandardOutput();
    QCOMPARE(said.trimmed(), QByteArray("open"));

    // The open port holds its lock in the child's name, in the ten-column
    // form that minicom and pppd read.
    QFile lock(lockFileOf(modem.slavePath()));
    QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lock.fileName()));
    QCOMPARE(lock.readAll(), QByteArray::number(child.processId()).rightJustified(10, ' ') + '\n');
    lock.close();

    ::kill(pid_t(child.processId()), signal);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 128 + signal);
    QVERIFY(!lock.exists());
}

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kChildArg) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Signals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signals.moc"
