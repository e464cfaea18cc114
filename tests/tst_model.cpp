// The whole window under random use: seeded sequences of user actions, modem
// traffic and faults, run against the real window over real ptys, with a
// model of what must hold checked after every step.
//
// A failing sequence is shortened to the fewest steps that still fail and
// printed as text that replays it:
//   tst_model --replay "<steps>"      runs one sequence and says what failed
//   tst_model --soak <seconds>        new seeds until the time is up or a
//                                     sequence fails (exit status 1)
// The suite runs a few fixed seeds, and each sequence the soak ever found.
//
// After each step the model holds the window to: the port state it shows
// (caption, lists, Settings, panel 1) and the component's agreeing; the
// boxes shown, one at a time, each failure once and in the standard shape;
// the bytes each far end received, exactly; the output box's text; the
// entry box's text; ReadStack as a tail of what came since the last answer
// to a connect report; no exception reaching Qt; an answer within a second;
// and no CPU spent while nothing happens.
#include "LockFiles.h"
#include "ProcessCpu.h"
#include "Rig.h"

#include "IdentWord.h"
#include "buffer/ReceiveBuffer.h"
#include "serial/CommError.h"
#include "window/DisplayMapper.h"
#include "window/EntryBox.h"
#include "window/OutputBox.h"
#include "window/PresetSequence.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <variant>

using namespace std::chrono_literals;
using kestrow::CommError;
using kestrow::CommErrorCode;
using kestrow::test::PtyModem;
using kestrow::test::RecordingComm;
using kestrow::test::Rig;

namespace {

constexpr auto kAnswerLimit = 1s;
constexpr auto kBoxWait = 10s;
constexpr auto kPulseWait = 5s;
constexpr auto kSilence = 300ms;
constexpr double kIdleCpuShare = 0.10;
constexpr auto kShrinkBudget = 120s;
constexpr int kFixedSteps = 60;
constexpr int kSoakSteps = 150;

// The ports a user picks in a run: the modem's alias, a port with no device,
// and a second modem under its own name. The far ends themselves hang on
// ports nobody picks, so that the aliases can be pointed anywhere.
constexpr qint16 kAliasPort = 3;
constexpr qint16 kMissingPort = 5;
constexpr qint16 kOtherPort = 8;
// The alias twice: a run spends more of its steps with the port open.
constexpr std::array<qint16, 4> kPickedPorts{kAliasPort, kAliasPort, kMissingPort, kOtherPort};
constexpr qint16 kUnusedRigPort = 19;
constexpr int kFarEndPort = 20; // far end i hangs at com(20 + i)
constexpr std::array kBauds{"4800", "9600", "19200", "38400", "57600", "115200"};

enum class Kind
{
    PickPort,
    PickBaud,
    ClickPort,
    OpenPort,
    ClosePort,
    Preset,
    Reset,
    TypeLine,
    Paste,
    Enter,
    Up,
    Down,
    DoubleClick,
    Select,
    Lines,
    Report,
    Binary,
    LongRun,
    Silence,
    HangUp,
    AliasRemove,
    AliasDangle,
    AliasPoint,
    AliasFile,
    Hold,
    Release,
    FailWrite,
};

struct KindInfo
{
    Kind kind;
    const char* name;
    int weight;
};

// The preset holds the window for 2.2 s and a reset while closed waits out
// its 1.5 s pulse: rare, so that a run stays short. The port button is
// clicked to open more often than to close, so that most of a run has the
// port open for traffic and faults to reach; "click" clicks whatever it says.
constexpr std::array kKinds{
    KindInfo{Kind::PickPort, "port", 8},
    KindInfo{Kind::PickBaud, "baud", 4},
    KindInfo{Kind::ClickPort, "click", 0},
    KindInfo{Kind::OpenPort, "open", 14},
    KindInfo{Kind::ClosePort, "close", 3},
    KindInfo{Kind::Preset, "preset", 1},
    KindInfo{Kind::Reset, "reset", 2},
    KindInfo{Kind::TypeLine, "type", 8},
    KindInfo{Kind::Paste, "paste", 4},
    KindInfo{Kind::Enter, "enter", 4},
    KindInfo{Kind::Up, "up", 3},
    KindInfo{Kind::Down, "down", 3},
    KindInfo{Kind::DoubleClick, "dbl", 3},
    KindInfo{Kind::Select, "select", 3},
    KindInfo{Kind::Lines, "lines", 10},
    KindInfo{Kind::Report, "report", 8},
    KindInfo{Kind::Binary, "binary", 4},
    KindInfo{Kind::LongRun, "long", 3},
    KindInfo{Kind::Silence, "silence", 2},
    KindInfo{Kind::HangUp, "hangup", 3},
    KindInfo{Kind::AliasRemove, "unlink", 1},
    KindInfo{Kind::AliasDangle, "dangle", 1},
    KindInfo{Kind::AliasPoint, "point", 6},
    KindInfo{Kind::AliasFile, "file", 1},
    KindInfo{Kind::Hold, "hold", 2},
    KindInfo{Kind::Release, "release", 3},
    KindInfo{Kind::FailWrite, "failwrite", 3},
};

struct Step
{
    Kind kind = Kind::Silence;
    quint32 a = 0;
    quint32 b = 0;
};

const KindInfo& infoOf(Kind kind)
{
    return *std::ranges::find(kKinds, kind, &KindInfo::kind);
}

QString toText(const QList<Step>& steps)
{
    QStringList words;
    for (const Step& step : steps)
        words << QStringLiteral("%1:%2:%3")
                     .arg(QString::fromLatin1(infoOf(step.kind).name))
                     .arg(step.a)
                     .arg(step.b);
    return words.join(QLatin1Char(' '));
}

std::optional<QList<Step>> fromText(const QString& text)
{
    QList<Step> steps;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(QLatin1Char(':'));
        if (parts.size() != 3)
            return std::nullopt;
        const auto* info = std::ranges::find_if(
            kKinds, [&](const KindInfo& k) { return parts[0] == QLatin1String(k.name); });
        if (info == kKinds.end())
            return std::nullopt;
        steps.append({info->kind, parts[1].toUInt(), parts[2].toUInt()});
    }
    return steps;
}

QList<Step> generate(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    int total = 0;
    for (const KindInfo& k : kKinds)
        total += k.weight;
    QList<Step> steps;
    for (int i = 0; i < count; ++i) {
        int pick = random.bounded(total);
        const KindInfo* chosen = kKinds.data();
        for (const KindInfo& k : kKinds) {
            if (pick < k.weight) {
                chosen = &k;
                break;
            }
            pick -= k.weight;
        }
        steps.append({chosen->kind, random.generate(), random.generate()});
    }
    return steps;
}

// Characters a modem line or a typed command is made of, and a few a
// keyboard gives that Latin-1 has not.
const QString kLineAlphabet =
    QStringLiteral("ABDEFGHIJKLMPQRSUVWXYZ0123456789+=?,.:;\"' _-/\u00e9\u00ff\u20ac\u4e2d");

QString textOf(quint32 seed, qsizetype size, const QString& alphabet = kLineAlphabet)
{
    QRandomGenerator random(seed);
    QString text;
    for (qsizetype i = 0; i < size; ++i)
        text += alphabet.at(random.bounded(int(alphabet.size())));
    return text;
}

QByteArray latin1Line(quint32 seed, qsizetype size)
{
    QByteArray bytes;
    for (const QChar c : textOf(seed, size))
        bytes += c.unicode() <= 0xFF ? char(c.unicode()) : 'x';
    return bytes;
}

// What the modem receives for a typed line: one byte per UTF-16 unit, '?'
// for any beyond Latin-1.
QByteArray onTheWire(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += c.unicode() <= 0xFF ? char(c.unicode()) : '?';
    return bytes;
}

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// A component whose next write fails as a device that refuses writes does:
// the port closes, then the failure is raised.
class FailingComm : public RecordingComm
{
public:
    using RecordingComm::RecordingComm;
    void failNextWrite() { m_failNext = true; }

    void setOutput(const QString& text) override
    {
        if (m_failNext && PortOpen()) {
            m_failNext = false;
            MSComm::setPortOpen(false);
            throw CommError(CommErrorCode::WriteFailed,
                            QStringLiteral("write failed: refused. The port has been closed."));
        }
        RecordingComm::setOutput(text);
    }

private:
    bool m_failNext = false;
};

// Warnings Qt gives when an exception reaches its event loop, among others.
QStringList g_escapes;
QtMessageHandler g_previousHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("exception"), Qt::CaseInsensitive))
        g_escapes << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

enum class Alias
{
    FarEnd0,
    FarEnd1,
    Missing,
    Dangling,
    File,
};

// One run: the window, its two far ends, and the model beside them.
class ModelRun
{
public:
    ModelRun()
    {
        for (int i = 0; i < 2; ++i)
            m_far[i] = std::make_unique<PtyModem>(m_rig.dir(), kFarEndPort + i);
        pointAlias(kAliasPort, Alias::FarEnd0);
        pointAlias(kOtherPort, Alias::FarEnd1);
        m_panel = m_rig.Panel1()->text();
        m_rig.choose(kAliasPort, QStringLiteral("9600"));
        m_port = kAliasPort;
        m_baud = QStringLiteral("9600");
        QApplication::clipboard()->clear();
    }
    ~ModelRun()
    {
        for (const QString& lock : std::as_const(m_locks))
            QFile::remove(lock);
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.closeWriteChannel();
            m_holder.waitForFinished(5000);
        }
    }
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    // Empty when every step kept the model.
    QString run(const QList<Step>& steps)
    {
        g_escapes.clear();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            m_what.clear();
            m_stepsOpen += m_open ? 1 : 0;
            act(steps[i]);
            if (m_what.isEmpty())
                check();
            if (m_what.isEmpty() && !g_escapes.isEmpty())
                m_what =
                    QStringLiteral("escaped a handler: ") + g_escapes.join(QLatin1String("; "));
            if (!m_what.isEmpty())
                return QStringLiteral("step %1 (%2): %3")
                    .arg(i + 1)
                    .arg(toText({steps[i]}), m_what);
        }
        return {};
    }

    // Steps that began with the port open: how much of a run the traffic
    // and the faults of an open port could reach.
    qsizetype stepsOpen() const { return m_stepsOpen; }

private:
    void fail(const QString& what)
    {
        if (m_what.isEmpty())
            m_what = what;
    }

    FailingComm& comm() const { return m_rig.commAs<FailingComm>(); }

    // --- the far ends and the aliases

    QString aliasPath(qint16 port) const
    {
        return m_rig.dir() + QStringLiteral("/com%1").arg(port);
    }

    void pointAlias(qint16 port, Alias to)
    {
        const QString path = aliasPath(port);
        QFile::remove(path);
        switch (to) {
        case Alias::FarEnd0:
        case Alias::FarEnd1:
            QFile::link(m_far[int(to)]->slavePath(), path);
            break;
        case Alias::Dangling:
            QFile::link(m_rig.dir() + QStringLiteral("/unplugged"), path);
            break;
        case Alias::File: {
            QFile plain(m_rig.dir() + QStringLiteral("/notes.txt"));
            if (plain.open(QIODevice::WriteOnly))
                plain.write("not a modem\n");
            QFile::link(plain.fileName(), path);
            break;
        }
        case Alias::Missing:
            break;
        }
        if (port == kAliasPort)
            m_alias = to;
    }

    // The far end port N opens, or the error its open must give.
    std::variant<int, CommErrorCode> outcomeOf(qint16 port) const
    {
        Alias alias = Alias::Missing;
        if (port == kAliasPort)
            alias = m_alias;
        else if (port == kOtherPort)
            alias = Alias::FarEnd1;
        switch (alias) {
        case Alias::FarEnd0:
        case Alias::FarEnd1:
            if (m_locks.contains(kestrow::test::lockFileOf(m_far[int(alias)]->slavePath())))
                return CommErrorCode::PortBusy;
            return int(alias);
        case Alias::File:
            return CommErrorCode::NotASerialPort;
        case Alias::Missing:
        case Alias::Dangling:
            break;
        }
        return CommErrorCode::DeviceNotFound;
    }

    void replug(int which)
    {
        // A lock on a device that is gone would hold whatever pty takes its
        // number next, perhaps another test's.
        const QString lock = kestrow::test::lockFileOf(m_far[which]->slavePath());
        if (m_locks.removeAll(lock) > 0)
            QFile::remove(lock);
        // What reached it before it went counts as it would have.
        const QByteArray got = m_far[which]->received();
        if (got != m_wire[which])
            fail(QStringLiteral("far end %1 got %2, not %3")
                     .arg(which)
                     .arg(QString::fromLatin1(got.toPercentEncoding()),
                          QString::fromLatin1(m_wire[which].toPercentEncoding())));
        m_far[which].reset();
        m_far[which] = std::make_unique<PtyModem>(m_rig.dir(), kFarEndPort + which);
        m_wire[which].clear();
        if (which == 1)
            pointAlias(kOtherPort, Alias::FarEnd1);
        if (int(m_alias) == which)
            pointAlias(kAliasPort, m_alias);
    }

    // --- the model's consequences

    void expectBox(CommErrorCode code) { m_boxes.append(qint32(code)); }

    void expectClosed()
    {
        m_open = false;
        m_openOn = -1;
        m_panel = QStringLiteral("COM%1 Close - %2,N,8,1").arg(m_port).arg(m_baud);
    }

    // A write the window makes; false if the armed failure took it.
    bool expectWrite(const QByteArray& bytes)
    {
        if (m_failArmed) {
            m_failArmed = false;
            expectBox(CommErrorCode::WriteFailed);
            expectClosed();
            return false;
        }
        m_wire[m_openOn] += bytes;
        return true;
    }

    // The far end sends one piece; the model follows. False once the port
    // has closed under it.
    bool send(const QByteArray& piece)
    {
        if (!m_open || piece.isEmpty())
            return m_open;
        const int on = m_openOn;
        PtyModem& far = *m_far[on];
        const qsizetype before = comm().takenCount();
        std::thread farEnd([&far, &piece] { far.send(piece); });
        const bool taken = m_rig.waitUntil(
            [&] { return comm().takenCount() >= before + piece.size() || !comm().PortOpen(); });
        const qsizetype took = comm().takenCount() - before;
        if (took < piece.size())
            far.hangUp(); // releases a far end stuck on a line nobody reads
        farEnd.join();
        if (!taken) {
            fail(QStringLiteral("the window never took %1 bytes").arg(piece.size()));
            return false;
        }

        // What the window read before a failed answer closed the port; the
        // model's own answer below says whether it should have closed.
        const QString text = latin1(piece.left(took));
        m_shown += m_display.map(text);
        m_sinceFlush += text;
        if (m_sinceFlush.contains(QLatin1String("CONNECT"))) {
            // One flush per report: after it, ReadStack may still hold the
            // rest of the piece, if the kernel handed it over in two reads.
            if (expectWrite(QByteArray(kestrow::kIdentWord))) {
                m_flushedPiece = text;
                m_sinceFlush.clear();
            }
        }
        // The rest waits on the line for whoever opens it next: a fresh far
        // end instead, as after a modem unplugged and plugged in again.
        if (took < piece.size())
            replug(on);
        return m_open;
    }

    void click(QPushButton* button) const { QTest::mouseClick(button, Qt::LeftButton); }

    void act(const Step& step)
    {
        const quint32 a = step.a;
        const quint32 b = step.b;
        switch (step.kind) {
        case Kind::PickPort:
            if (m_rig.cmbPortName()->isEnabled()) {
                m_port = kPickedPorts[a % kPickedPorts.size()];
                m_rig.cmbPortName()->setCurrentIndex(m_port - 1);
            }
            break;
        case Kind::PickBaud:
            if (m_rig.cmbBaud()->isEnabled()) {
                m_baud = QString::fromLatin1(kBauds[a % kBauds.size()]);
                m_rig.cmbBaud()->setCurrentIndex(m_rig.cmbBaud()->findText(m_baud));
            }
            break;
        case Kind::ClickPort:
            clickPort();
            break;
        case Kind::OpenPort:
        case Kind::ClosePort:
            if (m_open == (step.kind == Kind::ClosePort))
                clickPort();
            break;
        case Kind::Preset:
            if (m_open) {
                QByteArray all;
                for (const std::string_view command : kestrow::kPresetCommands)
                    all += QByteArray(command.data(), qsizetype(command.size())) + '\r';
                if (all.size() != 186)
                    fail(QStringLiteral("the preset is %1 bytes").arg(all.size()));
                expectWrite(all);
            }
            click(m_rig.cmdDF());
            break;
        case Kind::Reset:
            click(m_rig.cmdReset());
            if (m_open) {
                expectBox(CommErrorCode::ModemLineFailed); // a pty has no DTR line
            } else if (!m_rig.waitUntil([this] { return !m_rig.tmrDTR()->isActive(); },
                                        kPulseWait)) {
                fail(QStringLiteral("the reset pulse never ended"));
            }
            break;
        case Kind::TypeLine:
            m_entry = textOf(a, b % 60 + 1);
            m_rig.txtInput()->setText(m_entry);
            pressEnter();
            break;
        case Kind::Paste:
            paste(a, b);
            break;
        case Kind::Enter:
            pressEnter();
            break;
        case Kind::Up:
        case Kind::Down:
            recall(step.kind == Kind::Up ? -1 : 1);
            QTest::keyClick(m_rig.txtInput(), step.kind == Kind::Up ? Qt::Key_Up : Qt::Key_Down);
            break;
        case Kind::DoubleClick:
            QTest::mouseDClick(m_rig.txtData()->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
            m_shown.clear();
            break;
        case Kind::Select: {
            QTextCursor cursor = m_rig.txtData()->textCursor();
            const int length = cursor.document()->characterCount();
            cursor.setPosition(int(a % quint32(length)));
            cursor.setPosition(int(b % quint32(length)), QTextCursor::KeepAnchor);
            m_rig.txtData()->setTextCursor(cursor);
            break;
        }
        case Kind::Lines: {
            QByteArray lines;
            for (quint32 i = 0; i <= b % 4; ++i)
                lines += latin1Line(a + i, (a >> 8) % 40 + 1) + (i % 2 ? "\n" : "\r\n");
            send(lines);
            break;
        }
        case Kind::Report: {
            // Split at random points across the pieces the far end sends.
            const QByteArray report = QByteArrayLiteral("\r\nCONNECT ") +
                                      kBauds[a % kBauds.size()] + QByteArrayLiteral("\r\n");
            QRandomGenerator random(b);
            qsizetype from = 0;
            while (from < report.size()) {
                const qsizetype size = random.bounded(1, int(report.size() - from) + 1);
                if (!send(report.mid(from, size)))
                    break;
                from += size;
            }
            break;
        }
        case Kind::Binary: {
            QByteArray bytes(256, Qt::Uninitialized);
            for (int i = 0; i < 256; ++i)
                bytes[i] = char(i);
            std::shuffle(bytes.begin(), bytes.end(), std::mt19937(a));
            send(bytes.left(b % 256 + 1) + bytes);
            break;
        }
        case Kind::LongRun:
            send(latin1Line(a, 1000 + b % 40000).replace('\n', 'n'));
            break;
        case Kind::Silence:
            silence();
            break;
        case Kind::HangUp:
            hangUp(int(a % 2));
            break;
        case Kind::AliasRemove:
            pointAlias(kAliasPort, Alias::Missing);
            break;
        case Kind::AliasDangle:
            pointAlias(kAliasPort, Alias::Dangling);
            break;
        case Kind::AliasPoint:
            pointAlias(kAliasPort, a % 2 ? Alias::FarEnd1 : Alias::FarEnd0);
            break;
        case Kind::AliasFile:
            pointAlias(kAliasPort, Alias::File);
            break;
        case Kind::Hold:
            hold(int(a % 2));
            break;
        case Kind::Release:
            for (const QString& lock : std::as_const(m_locks))
                QFile::remove(lock);
            m_locks.clear();
            break;
        case Kind::FailWrite:
            comm().failNextWrite();
            m_failArmed = true;
            break;
        }
    }

    void clickPort()
    {
        const bool wasOpen = m_open;
        if (wasOpen) {
            expectClosed();
        } else {
            const auto outcome = outcomeOf(m_port);
            if (const int* far = std::get_if<int>(&outcome)) {
                m_open = true;
                m_openOn = *far;
                m_panel = QStringLiteral("COM%1 Open - %2,N,8,1").arg(m_port).arg(m_baud);
            } else {
                expectBox(std::get<CommErrorCode>(outcome));
            }
        }
        m_rig.clickPortButton();
        // A report that came with the write that failed waits for the open.
    }

    void pressEnter()
    {
        QTest::keyClick(m_rig.txtInput(), Qt::Key_Return);
        if (m_entry.isEmpty() || !m_open)
            return;
        if (!expectWrite(onTheWire(m_entry) + '\r'))
            return;
        if (m_history.isEmpty() || m_history.constLast() != m_entry)
            m_history.append(m_entry);
        m_entry.clear();
        m_recalled = m_history.size();
        m_draft.clear();
    }

    void recall(qsizetype step)
    {
        const qsizetype to = m_recalled + step;
        if (to < 0 || to > m_history.size())
            return;
        if (m_recalled == m_history.size())
            m_draft = m_entry;
        m_recalled = to;
        m_entry = to == m_history.size() ? m_draft : m_history.at(to);
    }

    void paste(quint32 a, quint32 b)
    {
        // Lines broken every way a clipboard brings them; one in five longer
        // than a line may be.
        static const std::array breaks{QStringLiteral("\r\n"), QStringLiteral("\r"),
                                       QStringLiteral("\n")};
        const qsizetype size =
            b % 5 == 0 ? kestrow::EntryBox::kMaxLineLength + 1 + b % 100 : qsizetype(b % 80 + 1);
        const QString plain = textOf(a, size);
        QString text;
        QString expected;
        for (qsizetype at = 0; at < plain.size(); ++at) {
            if (at % (9 + a % 13) == a % 7) {
                text += breaks[(at + a) % breaks.size()];
                expected += QLatin1Char(' ');
            }
            text += plain.at(at);
            expected += plain.at(at);
        }
        QApplication::clipboard()->setText(text);
        m_rig.txtInput()->selectAll();
        QTest::keyClick(m_rig.txtInput(), Qt::Key_V, Qt::ControlModifier);
        if (expected.size() <= kestrow::EntryBox::kMaxLineLength)
            m_entry = expected;
    }

    // The share of one core the process used while the line was quiet.
    double quietShare() const
    {
        QElapsedTimer wall;
        wall.start();
        const auto cpuBefore = kestrow::test::processCpuTime();
        m_rig.waitUntil([] { return false; }, kSilence);
        const auto cpu = kestrow::test::processCpuTime() - cpuBefore;
        return double(cpu.count()) / double(wall.nsecsElapsed());
    }

    void silence()
    {
        // A loop or a poll keeps the process busy in every window. On a
        // shared machine one window now and then also catches a burst that
        // ends by itself and does not come back on replay, so the process is
        // busy only when the next window is busy too.
        const double first = quietShare();
        if (first <= kIdleCpuShare)
            return;
        const double second = quietShare();
        if (second > kIdleCpuShare)
            fail(QStringLiteral("busy while nothing happened: %1% then %2% CPU")
                     .arg(first * 100, 0, 'f', 1)
                     .arg(second * 100, 0, 'f', 1));
    }

    void hangUp(int which)
    {
        const bool lost = m_open && m_openOn == which;
        m_far[which]->hangUp();
        if (lost) {
            expectBox(CommErrorCode::DeviceLost);
            expectClosed();
            // The loss is told from the event loop; the modem comes back after.
            if (!m_rig.waitUntil([this] { return m_rig.boxes().size() >= m_boxes.size(); },
                                 kBoxWait))
                fail(QStringLiteral("the loss was never told"));
        }
        replug(which);
    }

    void hold(int which)
    {
        if (m_holder.state() == QProcess::NotRunning) {
            // Lives until its input closes, which this process's end does
            // however it ends: a lock left behind then names no live process.
            m_holder.start(QStringLiteral("cat"), {});
            if (!m_holder.waitForStarted(5000))
                return fail(QStringLiteral("no process to hold the port"));
        }
        const QString lock = kestrow::test::lockFileOf(m_far[which]->slavePath());
        QFile file(lock);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return; // held already, by this run or by the open port itself
        file.write(QByteArray::number(m_holder.processId()).rightJustified(10) + '\n');
        m_locks << lock;
    }

    // --- the checks after each step

    void check()
    {
        QElapsedTimer answer;
        answer.start();
        if (!m_rig.settle() || answer.elapsed() > std::chrono::milliseconds(kAnswerLimit).count())
            fail(QStringLiteral("the window took %1 ms to answer").arg(answer.elapsed()));
        checkBoxes();
        checkPortState();
        checkWire();
        checkShown();
        checkReadStack();
        if (m_rig.txtInput()->text() != m_entry)
            fail(QStringLiteral("the entry box holds \"%1\", not \"%2\"")
                     .arg(m_rig.txtInput()->text().left(80), m_entry.left(80)));
    }

    void checkBoxes()
    {
        if (m_boxes.size() > m_rig.boxes().size())
            m_rig.waitUntil([this] { return m_rig.boxes().size() >= m_boxes.size(); }, kBoxWait);
        const auto& seen = m_rig.boxes();
        QStringList got;
        for (const auto& box : seen)
            got << box.text.section(QLatin1Char('.'), 0, 0);
        QStringList wanted;
        for (const qint32 number : std::as_const(m_boxes))
            wanted << QStringLiteral("Error:%1").arg(number);
        if (got != wanted)
            return fail(QStringLiteral("boxes shown [%1], expected [%2]; last: %3")
                            .arg(got.join(QLatin1String(", ")), wanted.join(QLatin1String(", ")),
                                 seen.isEmpty() ? QString() : seen.constLast().text));
        for (const auto& box : seen)
            if (box.title != QLatin1String("Kestrow") || box.icon != QMessageBox::NoIcon ||
                !box.okOnly || box.othersUp != 0)
                return fail(QStringLiteral("a box of another shape: ") + box.text);
    }

    void checkPortState()
    {
        const bool open = comm().PortOpen();
        if (open != m_open)
            return fail(QStringLiteral("the component has the port %1")
                            .arg(open ? QLatin1String("open") : QLatin1String("closed")));
        const QString want = m_open ? Rig::openView(m_panel) : Rig::closedView(m_panel);
        if (m_rig.view() != want)
            fail(QStringLiteral("the window shows \"%1\", not \"%2\"").arg(m_rig.view(), want));
    }

    void checkWire()
    {
        for (int i = 0; i < 2; ++i) {
            PtyModem& far = *m_far[i];
            // Rig::written() asks its own far end; these are the run's.
            const QByteArray marker(PtyModem::kMarker);
            const qsizetype before = far.received().count(marker);
            if (!far.writeFromSlave(marker) ||
                !m_rig.waitUntil([&] { return far.received().count(marker) > before; }))
                return fail(QStringLiteral("far end %1 no longer hears its line").arg(i));
            QByteArray got = far.received();
            got.replace(marker, {});
            if (got != m_wire[i])
                return fail(QStringLiteral("far end %1 got \"%2\", not \"%3\"")
                                .arg(i)
                                .arg(QString::fromLatin1(got.toPercentEncoding()),
                                     QString::fromLatin1(m_wire[i].toPercentEncoding())));
            far.clearReceived();
            m_wire[i].clear();
        }
    }

    void checkShown()
    {
        const QString& want = m_shown;
        if (want.size() > kestrow::OutputBox::kCapacity)
            return fail(QStringLiteral("a run this long needs a model of the box's capacity"));
        const QString shown = m_rig.shown();
        if (shown != want)
            fail(QStringLiteral("the box shows %1 characters ending \"%2\", expected %3 ending "
                                "\"%4\"")
                     .arg(shown.size())
                     .arg(shown.right(40))
                     .arg(want.size())
                     .arg(want.right(40)));
    }

    void checkReadStack()
    {
        const QString stack = m_rig.readStack();
        const QString could = m_flushedPiece + m_sinceFlush;
        const qsizetype least =
            std::min<qsizetype>(m_sinceFlush.size(), kestrow::ReceiveBuffer::kKeep - 1);
        if (!could.endsWith(stack) || stack.size() < least ||
            stack.size() > kestrow::ReceiveBuffer::kLimit)
            fail(QStringLiteral("ReadStack holds %1 characters ending \"%2\"; received since "
                                "the last answer: %3 ending \"%4\"")
                     .arg(stack.size())
                     .arg(stack.right(40))
                     .arg(m_sinceFlush.size())
                     .arg(m_sinceFlush.right(40)));
    }

    Rig m_rig{kUnusedRigPort, Rig::component<FailingComm>()};
    std::array<std::unique_ptr<PtyModem>, 2> m_far;
    QProcess m_holder;
    QStringList m_locks;
    QString m_what;
    qsizetype m_stepsOpen = 0;

    // The model.
    Alias m_alias = Alias::FarEnd0;
    qint16 m_port = kAliasPort;
    QString m_baud;
    bool m_open = false;
    int m_openOn = -1;
    QString m_panel;
    bool m_failArmed = false;
    QList<qint32> m_boxes;
    std::array<QByteArray, 2> m_wire;
    // The display rule follows the line, not the box: a line break whose CR
    // came before a double-click and its LF after it was shown once, before.
    kestrow::DisplayMapper m_display;
    QString m_shown;
    QString m_sinceFlush;
    QString m_flushedPiece;
    QString m_entry;
    QStringList m_history;
    qsizetype m_recalled = 0;
    QString m_draft;
};

QString runSteps(const QList<Step>& steps, qsizetype* stepsOpen = nullptr)
{
    ModelRun run;
    QString why = run.run(steps);
    if (stepsOpen)
        *stepsOpen = run.stepsOpen();
    return why;
}

// Delta debugging over the steps: drops ever smaller slices while the run
// still fails, each candidate on a fresh window.
QList<Step> shrink(QList<Step> steps, QString& why)
{
    QElapsedTimer budget;
    budget.start();
    qsizetype parts = 2;
    while (steps.size() > 1 &&
           budget.elapsed() < std::chrono::milliseconds(kShrinkBudget).count()) {
        const qsizetype slice = (steps.size() + parts - 1) / parts;
        bool dropped = false;
        for (qsizetype from = 0; from < steps.size(); from += slice) {
            QList<Step> fewer = steps;
            fewer.remove(from, std::min(slice, steps.size() - from));
            const QString failed = runSteps(fewer);
            if (!failed.isEmpty()) {
                steps = fewer;
                why = failed;
                parts = std::max<qsizetype>(parts - 1, 2);
                dropped = true;
                break;
            }
        }
        if (!dropped) {
            if (slice == 1)
                break;
            parts = std::min(parts * 2, steps.size());
        }
    }
    return steps;
}

QString report(quint32 seed, const QList<Step>& steps, const QString& why)
{
    // Said before shortening, which replays the sequence many times.
    std::fprintf(stderr, "seed %u failed at %s; shortening\n", seed, qPrintable(why));
    QString why2 = why;
    const QList<Step> fewest = shrink(steps, why2);
    return QStringLiteral("seed %1 failed at %2\nshortened to %3 steps, failing at %4\nreplay: "
                          "tst_model --replay \"%5\"")
        .arg(seed)
        .arg(why)
        .arg(fewest.size())
        .arg(why2, toText(fewest));
}

int soak(int seconds)
{
    QElapsedTimer clock;
    clock.start();
    std::random_device device;
    int seeds = 0;
    qint64 steps = 0;
    while (clock.elapsed() < qint64(seconds) * 1000) {
        const quint32 seed = device();
        const QList<Step> sequence = generate(seed, kSoakSteps);
        qsizetype open = 0;
        const QString why = runSteps(sequence, &open);
        std::printf("seed %u: %d steps, %d with the port open, %s\n", seed, int(sequence.size()),
                    int(open), why.isEmpty() ? "held" : "FAILED");
        std::fflush(stdout);
        if (!why.isEmpty()) {
            std::printf("%s\n", qPrintable(report(seed, sequence, why)));
            return 1;
        }
        ++seeds;
        steps += sequence.size();
    }
    std::printf("soak: %d seeds, %lld steps in %lld s, no failure\n", seeds,
                static_cast<long long>(steps), static_cast<long long>(clock.elapsed() / 1000));
    return 0;
}

} // namespace

class tst_model : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(watchMessages); }

    void stepsReadBackAsWritten()
    {
        const QList<Step> steps = generate(7, 200);
        const auto back = fromText(toText(steps));
        QVERIFY(back);
        QCOMPARE(toText(*back), toText(steps));
        QVERIFY(!fromText(QStringLiteral("click:1")));
        QVERIFY(!fromText(QStringLiteral("jump:1:2")));
    }

    void randomSequencesKeepTheModel_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1U, 2U, 3U, 4U, 5U, 6U})
            QTest::addRow("seed %u", seed) << seed;
    }

    void randomSequencesKeepTheModel()
    {
        QFETCH(quint32, seed);
        const QList<Step> steps = generate(seed, kFixedSteps);
        const QString why = runSteps(steps);
        if (!why.isEmpty())
            QFAIL(qPrintable(report(seed, steps, why)));
    }

    // Sequences that once failed, shortened, each with what it found, and
    // paths too narrow for random steps to meet often.
    void replaysKeepTheModel_data()
    {
        QTest::addColumn<QString>("steps");
        // The answer to a report fails and closes the port; the report is
        // answered once, by the first piece received after the next open.
        QTest::newRow("report met while the port closes")
            << QStringLiteral("click:0:0 failwrite:0:0 report:0:7 click:0:0 lines:0:0 report:1:3");
        // An answer that fails on the first read of a run longer than the
        // line holds: the port closes with the rest still on the line.
        QTest::newRow("answer failing mid-run")
            << QStringLiteral("failwrite:4233615228:817614566 click:1340786224:4065080786 "
                              "report:3715172092:3953700871 failwrite:3467546280:495672576 "
                              "click:2003623979:1749271412 long:298988133:908530690");
        // A double-click between the CR and the LF of one line break: the
        // break was shown before it, and is not shown again after.
        QTest::newRow("double-click inside a line break")
            << QStringLiteral("failwrite:568496643:2570233216 click:3388145877:1837394228 "
                              "report:795509776:1128844342 dbl:2258282061:442203599 "
                              "click:2281332092:2579899107 report:2289855865:1098415052");
        // The lock holder, a child process, inherited the far end's side of
        // the pty and kept the line up after the modem hung up.
        QTest::newRow("hang-up after a holder started")
            << QStringLiteral("click:2491243869:136277194 hold:2906742648:851064562 "
                              "hangup:1665076874:3285121375");
    }

    void replaysKeepTheModel()
    {
        QFETCH(QString, steps);
        const auto sequence = fromText(steps);
        QVERIFY(sequence);
        const QString why = runSteps(*sequence);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc == 3 && qstrcmp(argv[1], "--soak") == 0) {
        g_previousHandler = qInstallMessageHandler(watchMessages);
        return soak(QByteArray(argv[2]).toInt());
    }
    if (argc == 3 && qstrcmp(argv[1], "--replay") == 0) {
        g_previousHandler = qInstallMessageHandler(watchMessages);
        const auto steps = fromText(QString::fromLocal8Bit(argv[2]));
        if (!steps) {
            std::fprintf(stderr, "not a sequence of steps\n");
            return 2;
        }
        const QString why = runSteps(*steps);
        std::printf("%s\n", why.isEmpty() ? "held" : qPrintable(why));
        return why.isEmpty() ? 0 : 1;
    }
    tst_model test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_model.moc"
