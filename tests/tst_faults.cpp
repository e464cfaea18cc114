// Faults and hostile input, end to end: the real window over a real component
// and the far end of real pseudo-terminals. Whatever goes wrong, the user sees
// one message, a window that tells the truth about the port, an idle process,
// and a port that can be opened again; whatever arrives is kept and shown.
#include "BoxWatcher.h"
#include "ProcessCpu.h"
#include "PtyModem.h"

#include "serial/CommError.h"
#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <ctime>
#include <unistd.h>

using namespace std::chrono_literals;
using kestrow::CommErrorCode;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::test::BoxWatcher;
using kestrow::test::processCpuTime;
using kestrow::test::PtyModem;

namespace {

constexpr qint16 kPort = 3;
constexpr qint16 kMissingPort = 5;
constexpr qint16 kSparePort = 7;
constexpr auto kBoxWait = 10s;
constexpr auto kIdleSpan = 2s;
constexpr double kIdleCpuShare = 0.05;
// Transfers of many megabytes on a shared machine: a bound on a hang, not a pace.
constexpr auto kBulkWait = 240s;

const QString kOpenPort = QStringLiteral("Open Port");
const QString kClosePort = QStringLiteral("Close Port");
const char kHoldPortArg[] = "--hold-port";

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

// The window as a user meets it, over a temporary device folder with a pty
// modem on COM3, and a user who answers every message box with OK.
class Station
{
public:
    Station()
    {
        window = std::make_unique<frmMain>(std::make_unique<MSComm>(dir.path()));
        window->show();
    }

    template <typename T> T* control(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* portButton() const { return control<QPushButton>("cmdSwitchPort"); }

    void choose(qint16 port, const QString& baud) const
    {
        control<QComboBox>("cmbPortName")->setCurrentIndex(port - 1);
        auto* bauds = control<QComboBox>("cmbBaud");
        bauds->setCurrentIndex(bauds->findText(baud));
    }
    void open(qint16 port, const QString& baud = QStringLiteral("9600")) const
    {
        choose(port, baud);
        portButton()->click();
    }
    void typeLine(const QString& text) const
    {
        auto* entry = control<QLineEdit>("txtInput");
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    QString received() const { return window->ReadStack().StackData(); }
    // The output box's text, its paragraph and line separators read as '\n'.
    QString shown() const
    {
        QString text = control<QPlainTextEdit>("txtData")->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        return text;
    }

    // The port state as the user reads it: caption, lists, Settings, panel 1.
    QString view() const
    {
        const auto on = [](const QWidget* w) {
            return w->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
        };
        return QStringLiteral("%1 | lists %2/%3 | Settings %4 | %5")
            .arg(portButton()->text(), on(control<QComboBox>("cmbPortName")),
                 on(control<QComboBox>("cmbBaud")), on(control<QPushButton>("cmdDF")),
                 control<QLabel>("Panel1")->text());
    }
    static QString closedView(const QString& panel)
    {
        return QStringLiteral("Open Port | lists on/on | Settings off | ") + panel;
    }
    static QString openView(const QString& panel)
    {
        return QStringLiteral("Close Port | lists off/off | Settings on | ") + panel;
    }

    QTemporaryDir dir;
    std::unique_ptr<PtyModem> modem = std::make_unique<PtyModem>(dir.path(), kPort);
    std::unique_ptr<frmMain> window;
    BoxWatcher user;
};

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
QChar shownAs(uchar byte)
{
    if (byte == '\r' || byte == '\n')
        return QLatin1Char('\n');
    if (byte == '\t')
        return QLatin1Char('\t');
    if (byte < 0x20)
        return QChar(char16_t(0x2400 + byte));
    if (byte == 0x7F)
        return QChar(char16_t(0x2421));
    return QChar(char16_t(byte));
}

enum class Fault
{
    GoneIdle,
    GoneMidPreset,
    GoneMidFlood,
    GoneOnEnter,
    PortLocked,
    DeviceMissing,
    DtrUnsupported,
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(kestrow::CommErrorCode)

class tst_faults : public QObject
{
    Q_OBJECT

private slots:
    void faultLeavesAConsistentIdleWindow_data();
    void faultLeavesAConsistentIdleWindow();

    void everyByteValueIsKeptAndShown_data();
    void everyByteValueIsKeptAndShown();
    void bulkReceiveIsKeptWhole_data();
    void bulkReceiveIsKeptWhole();
    void typedLineGoesOutOneBytePerCharacter_data();
    void typedLineGoesOutOneBytePerCharacter();
    void answersDuringAPresetRunArriveAfterItInFull();

private:
    void causeFault(Station& station, Fault fault, std::unique_ptr<QProcess>& holder);
    void verifyLaterOpenCarriesTraffic(Station& station);
};

void tst_faults::faultLeavesAConsistentIdleWindow_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<CommErrorCode>("number");
    QTest::addColumn<qint16>("port");
    QTest::addColumn<QString>("view");
    const QString lost = Station::closedView(QStringLiteral("COM3 Close - 9600,N,8,1"));
    QTest::newRow("far end gone while idle")
        << Fault::GoneIdle << CommErrorCode::DeviceLost << kPort << lost;
    QTest::newRow("far end gone during a preset run")
        << Fault::GoneMidPreset << CommErrorCode::WriteFailed << kPort << lost;
    QTest::newRow("far end gone during a flood")
        << Fault::GoneMidFlood << CommErrorCode::DeviceLost << kPort << lost;
    QTest::newRow("far end gone as Enter is pressed")
        << Fault::GoneOnEnter << CommErrorCode::WriteFailed << kPort << lost;
    QTest::newRow("port held and locked by another program")
        << Fault::PortLocked << CommErrorCode::PortBusy << kPort << Station::closedView({});
    QTest::newRow("device missing") << Fault::DeviceMissing << CommErrorCode::DeviceNotFound
                                    << kMissingPort << Station::closedView({});
    QTest::newRow("DTR unsupported")
        << Fault::DtrUnsupported << CommErrorCode::ModemLineFailed << kPort
        << Station::openView(QStringLiteral("COM3 Open - 9600,N,8,1"));
}

void tst_faults::faultLeavesAConsistentIdleWindow()
{
    QFETCH(Fault, fault);
    QFETCH(CommErrorCode, number);
    QFETCH(qint16, port);
    QFETCH(QString, view);
    Station station;
    std::unique_ptr<QProcess> holder;

    causeFault(station, fault, holder);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!station.user.boxes().isEmpty(), msOf(kBoxWait));

    // The settle period doubles as the idle check: an error loop would show
    // both as a second box and as CPU time.
    QElapsedTimer wall;
    wall.start();
    const auto cpuBefore = processCpuTime();
    QTest::qWait(msOf(kIdleSpan));
    const auto cpu = processCpuTime() - cpuBefore;
    const double share = double(cpu.count()) / double(wall.nsecsElapsed());

    qInfo("%.2f%% CPU over the %lld ms after the fault", share * 100.0, qint64(wall.elapsed()));
    QCOMPARE(station.user.boxes().size(), 1);
    const QString text = station.user.boxes().first().text;
    const QString prefix = QStringLiteral("Error:%1.COM%2 (").arg(qint32(number)).arg(port);
    QVERIFY2(text.startsWith(prefix), qPrintable(text));
    QCOMPARE(station.view(), view);
    QVERIFY(share < kIdleCpuShare);

    verifyLaterOpenCarriesTraffic(station);
    QCOMPARE(station.user.boxes().size(), 1);

    if (holder) {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(5000));
    }
}

void tst_faults::causeFault(Station& station, Fault fault, std::unique_ptr<QProcess>& holder)
{
    switch (fault) {
    case Fault::GoneIdle:
        station.open(kPort);
        QCOMPARE(station.portButton()->text(), kClosePort);
        station.modem->hangUp();
        return;
    case Fault::GoneMidPreset: {
        station.open(kPort);
        QCOMPARE(station.portButton()->text(), kClosePort);
        PtyModem& modem = *station.modem;
        std::thread unplug([&modem] {
            while (modem.received().count('\r') < 5)
                std::this_thread::sleep_for(1ms);
            modem.hangUp();
        });
        station.control<QPushButton>("cmdDF")->click();
        unplug.join();
        return;
    }
    case Fault::GoneMidFlood: {
        station.open(kPort);
        QCOMPARE(station.portButton()->text(), kClosePort);
        PtyModem& modem = *station.modem;
        // The far end goes while the window still has its last bytes to read.
        std::thread flood([&modem] {
            modem.send(printable(4 << 20, 1));
            modem.hangUp();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!station.user.boxes().isEmpty(), msOf(kBulkWait));
        flood.join();
        QVERIFY(!station.received().isEmpty());
        return;
    }
    case Fault::GoneOnEnter:
        station.open(kPort);
        QCOMPARE(station.portButton()->text(), kClosePort);
        // No event loop runs between the two: the write is the first to meet the loss.
        station.modem->hangUp();
        station.typeLine(QStringLiteral("ATI"));
        return;
    case Fault::PortLocked: {
        holder = std::make_unique<QProcess>();
        holder->start(
            QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(kHoldPortArg), station.dir.path(), QString::number(kPort)});
        QVERIFY(holder->waitForStarted(5000));
        QByteArray said;
        while (!said.contains("held") && holder->waitForReadyRead(10000))
            said += holder->readAllStandardOutput();
        QVERIFY2(said.contains("held"), holder->readAllStandardError().constData());
        station.open(kPort);
        return;
    }
    case Fault::DeviceMissing:
        station.open(kMissingPort);
        return;
    case Fault::DtrUnsupported:
        station.open(kPort);
        QCOMPARE(station.portButton()->text(), kClosePort);
        station.control<QPushButton>("cmdReset")->click();
        return;
    }
}

void tst_faults::verifyLaterOpenCarriesTraffic(Station& station)
{
    if (station.portButton()->text() == kClosePort)
        station.portButton()->click();
    PtyModem spare(station.dir.path(), kSparePort);
    station.open(kSparePort, QStringLiteral("19200"));
    QCOMPARE(station.view(), Station::openView(QStringLiteral("COM7 Open - 19200,N,8,1")));

    station.typeLine(QStringLiteral("ATI"));
    QTRY_COMPARE(spare.received(), QByteArray("ATI\r"));
    spare.send("Kestrow test modem\r\nOK\r\n");
    QTRY_VERIFY(station.received().endsWith(QStringLiteral("Kestrow test modem\r\nOK\r\n")));
    QVERIFY(station.shown().endsWith(QStringLiteral("Kestrow test modem\nOK\n")));

    // Closed before the spare modem goes, which would otherwise be a loss.
    station.portButton()->click();
    QCOMPARE(station.portButton()->text(), kOpenPort);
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
    Station station;
    station.open(kPort);

    station.modem->send(bytes);
    QTRY_COMPARE(station.received().size(), bytes.size());

    QString sent;
    QString expected;
    for (const char b : bytes) {
        sent += QChar(char16_t(uchar(b)));
        expected += shownAs(uchar(b));
    }
    QCOMPARE(station.received(), sent);
    QCOMPARE(station.shown(), expected);
    QVERIFY(station.user.boxes().isEmpty());
}

void tst_faults::bulkReceiveIsKeptWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // One write from the far end: the kernel hands it on in pieces of its own.
    QTest::newRow("1 MB in one write, no line break") << printable(1 << 20, 7);
    // A modem's chatter: lines of text.
    QByteArray flood = printable(64 << 20, 11);
    for (qsizetype i = 78; i + 1 < flood.size(); i += 80) {
        flood[i] = '\r';
        flood[i + 1] = '\n';
    }
    QTest::newRow("64 MB flood of lines") << flood;
}

void tst_faults::bulkReceiveIsKeptWhole()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.contains("CONNECT")); // an answer would empty ReadStack
    Station station;
    station.open(kPort, QStringLiteral("115200"));

    QElapsedTimer clock;
    clock.start();
    PtyModem& modem = *station.modem;
    std::thread sender([&modem, &bytes] { modem.send(bytes); });
    QTRY_VERIFY_WITH_TIMEOUT(station.received().size() >= bytes.size(), msOf(kBulkWait));
    const qint64 took = clock.elapsed();
    sender.join();
    qInfo("%lld bytes received and shown in %lld ms", qint64(bytes.size()), took);

    // Nothing trails behind.
    QTest::qWait(200);
    const QString kept = station.received();
    QCOMPARE(kept.size(), bytes.size());
    QVERIFY(kept == QString::fromLatin1(bytes));
    QVERIFY(withoutBreaks(station.shown()) == withoutBreaks(QString::fromLatin1(bytes)));
    QVERIFY(station.user.boxes().isEmpty());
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
    Station station;
    station.open(kPort);

    station.typeLine(line);
    QTRY_COMPARE(station.modem->received().size(), wire.size() + 1);
    QCOMPARE(station.modem->received(), wire + '\r');
    QVERIFY(station.control<QLineEdit>("txtInput")->text().isEmpty());
    QVERIFY(station.user.boxes().isEmpty());
}

void tst_faults::answersDuringAPresetRunArriveAfterItInFull()
{
    // Declared before the station: its modem's thread answers until the modem goes.
    std::mutex mutex;
    QByteArray answered;
    Station station;
    station.open(kPort);
    // Long answers: more than the pty holds, so the modem must wait on the
    // window to take them, as a real one does under flow control.
    station.modem->setResponder([&](const QByteArray& line) {
        const QByteArray answer = line + "\r\n" +
                                  printable(4000, quint32(qHash(line))).replace("OK", "ok") +
                                  "\r\nOK\r\n";
        const std::lock_guard lock(mutex);
        answered += answer;
        return answer;
    });

    station.control<QPushButton>("cmdDF")->click();
    // The run held the window's thread: nothing of the answers is in yet.
    QVERIFY(station.received().isEmpty());
    QVERIFY(station.shown().isEmpty());

    const auto all = [&] {
        const std::lock_guard lock(mutex);
        return answered.count("\r\nOK\r\n") == 22 ? answered : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!all().isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(station.received().size(), all().size(), 20000);
    QVERIFY(station.received() == QString::fromLatin1(all()));
    QVERIFY(withoutBreaks(station.shown()) == withoutBreaks(QString::fromLatin1(all())));
    QVERIFY(station.user.boxes().isEmpty());
}

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], kHoldPortArg) == 0)
        return holdPort(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_faults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
