// Terminal traffic through the real window and a real pty: the receive path,
// the connect watch, the output box and typed lines.

#include "BoxWatcher.h"
#include "IdentWord.h"
#include "PtyModem.h"
#include "serial/MSComm.h"
#include "window/EntryBox.h"
#include "window/OutputBox.h"
#include "window/frmMain.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using kestrow::EntryBox;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::OutputBox;
using kestrow::test::BoxWatcher;
using kestrow::test::PtyModem;

namespace {

using namespace std::chrono_literals;

const QByteArray kWord(kestrow::kIdentWord);
// Written by the test through the component; when the far end has it, every
// byte the window wrote before it has arrived too.
const QByteArray kFence("\x01"
                        "fence\r");

// A device that reads but refuses the identification word, once armed, the
// way the component meets a refused write: the port is closed, then the
// failure raised. A pty cannot do this: a far end that hangs up takes its
// unread bytes with it.
class RefusingReplyComm : public MSComm
{
public:
    using MSComm::MSComm;
    void setOutput(const QString& text) override
    {
        if (armed && text == QString::fromLatin1(kWord)) {
            setPortOpen(false);
            throw kestrow::CommError(kestrow::CommErrorCode::WriteFailed,
                                     QStringLiteral("write failed: gone"));
        }
        MSComm::setOutput(text);
    }
    bool armed = true;
};

// A shown window whose port COM1 is the far end `modem`, opened by a click.
class Desk
{
public:
    explicit Desk(bool open = true, bool refusingReply = false)
    {
        std::unique_ptr<MSComm> comm = refusingReply
                                           ? std::make_unique<RefusingReplyComm>(dir.path())
                                           : std::make_unique<MSComm>(dir.path());
        port = comm.get();
        window.emplace(std::move(comm));
        window->show();
        if (open)
            clickPortButton();
    }

    void clickPortButton() const
    {
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("cmdSwitchPort")),
                          Qt::LeftButton);
    }
    OutputBox* box() const { return window->findChild<OutputBox*>(QStringLiteral("txtData")); }
    EntryBox* entry() const { return window->findChild<EntryBox*>(QStringLiteral("txtInput")); }
    QString stack() { return window->ReadStack().StackData(); }

    // Everything the window wrote, once it has all reached the far end.
    QByteArray written()
    {
        port->setOutput(QString::fromLatin1(kFence));
        if (!QTest::qWaitFor([&] { return modem->received().endsWith(kFence); }, 5000))
            return "(fence never arrived)";
        QByteArray all = modem->received();
        all.chop(kFence.size());
        return all;
    }

    // Sends one chunk and waits until the window has taken it.
    bool deliver(const QByteArray& chunk)
    {
        const qsizetype shown = box()->toPlainText().size();
        modem->send(chunk);
        return QTest::qWaitFor([&] { return box()->toPlainText().size() > shown; }, 5000);
    }

    QTemporaryDir dir;
    std::unique_ptr<PtyModem> modem = std::make_unique<PtyModem>(dir.path(), 1);
    MSComm* port = nullptr;
    BoxWatcher user;
    std::optional<frmMain> window;
};

} // namespace

class tst_Traffic : public QObject
{
    Q_OBJECT

private slots:
    void connectReport_data();
    void connectReport();
    void replyGoesOutBeforeTheChunkIsShown();
    void reportWhileClosedIsAnsweredOnceOpen();
    void enter_data();
    void enter();
    void enterWhilePortClosed();
    void everyByteValueReachesReadStack();
    void lineEndsShowWithoutBlankLines();
    void caretStaysAtEndAfterUserEdit();
    void doubleClickEmptiesBoxButKeepsReadStack();
    void eventsOtherThanReceiveDoNothing();
    void longLineWrapsAtEdgeAndStaysCheap();
};

void tst_Traffic::connectReport_data()
{
    // Chunks as the window takes them one by one; the replies the far end
    // gets; what ReadStack holds afterwards.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QString>("stackAfter");

    QTest::newRow("split 4+3") << QList<QByteArray>{"CONN", "ECT"} << 1 << QString();
    QTest::newRow("split over three")
        << QList<QByteArray>{"\r\nC", "ONNEC", "T 9600\r\n"} << 1 << QString();
    QTest::newRow("two in one chunk")
        << QList<QByteArray>{"CONNECT\r\nCONNECT\r\n"} << 1 << QString();
    QTest::newRow("more after it, same chunk")
        << QList<QByteArray>{"CONNECT 115200\r\nmore"} << 1 << QString();
    QTest::newRow("lower case") << QList<QByteArray>{"connect\r\n"} << 0
                                << QStringLiteral("connect\r\n");
    QTest::newRow("mixed case split")
        << QList<QByteArray>{"CONN", "ECt"} << 0 << QStringLiteral("CONNECt");
    QTest::newRow("inside a word") << QList<QByteArray>{"DISCONNECTED"} << 1 << QString();
    QTest::newRow("answered, then again")
        << QList<QByteArray>{"CONNECT", "x", "CONNECT"} << 2 << QString();
    QTest::newRow("answered, then text")
        << QList<QByteArray>{"CONNECT", "NO CARRIER"} << 1 << QStringLiteral("NO CARRIER");
}

void tst_Traffic::connectReport()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, replies);
    QFETCH(QString, stackAfter);

    Desk desk;
    QByteArray all;
    for (const QByteArray& chunk : chunks) {
        QVERIFY(desk.deliver(chunk));
        all += chunk;
    }
    QCOMPARE(desk.written(), kWord.repeated(replies));
    QCOMPARE(desk.stack(), stackAfter);
    // Every chunk is shown whole; the word never is.
    QCOMPARE(desk.box()->toPlainText(),
             QString::fromLatin1(all).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(!desk.box()->toPlainText().contains(QString::fromLatin1(kWord)));
}

void tst_Traffic::replyGoesOutBeforeTheChunkIsShown()
{
    Desk desk;
    QVERIFY(desk.deliver("CONN"));

    // When the completing chunk reaches the box, hold the window's thread
    // until the far end has the word. Had the window shown the chunk first,
    // the word would not be on its way yet and the wait would run out.
    std::optional<bool> wordWasOut;
    QObject::connect(desk.box(), &QPlainTextEdit::textChanged, desk.box(), [&] {
        if (wordWasOut || !desk.box()->toPlainText().contains(QStringLiteral("CONNECT")))
            return;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!desk.modem->received().contains(kWord) &&
               std::chrono::steady_clock::now() < deadline)
            QTest::qSleep(1);
        wordWasOut = desk.modem->received().contains(kWord);
    });
    desk.modem->send("ECT");
    QTRY_VERIFY(wordWasOut.has_value());
    QVERIFY(*wordWasOut);
}

void tst_Traffic::reportWhileClosedIsAnsweredOnceOpen()
{
    // The reply fails and the port closes under the watch: the report must
    // stay for the first later run that finds the port open.
    Desk desk(true, true);
    QVERIFY(desk.deliver("CONN"));
    desk.modem->send("ECT");
    QTRY_COMPARE(desk.user.boxes().size(), 1);
    QVERIFY(!desk.port->PortOpen());
    QCOMPARE(desk.stack(), QStringLiteral("CONNECT"));
    // What was received is shown all the same.
    QCOMPARE(desk.box()->toPlainText(), QStringLiteral("CONNECT"));

    static_cast<RefusingReplyComm*>(desk.port)->armed = false;
    desk.clickPortButton();
    QVERIFY(desk.port->PortOpen());
    QVERIFY(desk.deliver("x"));
    QCOMPARE(desk.written(), kWord);
    QCOMPARE(desk.stack(), QString());
    QCOMPARE(desk.user.boxes().size(), 1);
}

void tst_Traffic::enter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("left");

    const int none = Qt::NoModifier;
    QTest::newRow("AT") << QStringLiteral("AT") << int(Qt::Key_Return) << none << QByteArray("AT\r")
                        << QString();
    QTest::newRow("empty box") << QString() << int(Qt::Key_Return) << none << QByteArray()
                               << QString();
    QTest::newRow("blanks only") << QStringLiteral("   ") << int(Qt::Key_Return) << none
                                 << QByteArray("   \r") << QString();
    QTest::newRow("as typed, not trimmed") << QStringLiteral(" at+cgmi ") << int(Qt::Key_Return)
                                           << none << QByteArray(" at+cgmi \r") << QString();
    QTest::newRow("Shift+Enter") << QStringLiteral("ATI") << int(Qt::Key_Return)
                                 << int(Qt::ShiftModifier) << QByteArray("ATI\r") << QString();
    QTest::newRow("Ctrl+Enter") << QStringLiteral("ATI") << int(Qt::Key_Return)
                                << int(Qt::ControlModifier) << QByteArray("ATI\r") << QString();
    QTest::newRow("keypad Enter") << QStringLiteral("ATI") << int(Qt::Key_Enter)
                                  << int(Qt::KeypadModifier) << QByteArray("ATI\r") << QString();
    QTest::newRow("Latin-1 goes as is") << QStringLiteral("\u00e9\u00ff") << int(Qt::Key_Return)
                                        << none << QByteArray("\xe9\xff\r") << QString();
    QTest::newRow("above 0xFF as ?") << QStringLiteral("A\u20acB\u0100") << int(Qt::Key_Return)
                                     << none << QByteArray("A?B?\r") << QString();
    QTest::newRow("other key: Escape") << QStringLiteral("AT") << int(Qt::Key_Escape) << none
                                       << QByteArray() << QStringLiteral("AT");
    QTest::newRow("other key: Ctrl+M")
        << QStringLiteral("AT") << int(Qt::Key_M) << int(Qt::ControlModifier) << QByteArray()
        << QStringLiteral("AT");
    QTest::newRow("other key: Tab")
        << QStringLiteral("AT") << int(Qt::Key_Tab) << none << QByteArray() << QStringLiteral("AT");
}

void tst_Traffic::enter()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, wire);
    QFETCH(QString, left);

    Desk desk;
    desk.entry()->setFocus();
    desk.entry()->setText(typed);
    QTest::keyClick(desk.entry(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(desk.written(), wire);
    QCOMPARE(desk.entry()->text(), left);
    // No local echo: the box shows only what the modem sends back.
    QCOMPARE(desk.box()->toPlainText(), QString());
}

void tst_Traffic::enterWhilePortClosed()
{
    Desk desk(false);
    desk.entry()->setText(QStringLiteral("AT"));
    QTest::keyClick(desk.entry(), Qt::Key_Return);
    QCOMPARE(desk.entry()->text(), QStringLiteral("AT"));
    QVERIFY(desk.user.boxes().isEmpty());

    // Opened later, the kept text goes out on the next Enter.
    desk.clickPortButton();
    QTest::keyClick(desk.entry(), Qt::Key_Return);
    QCOMPARE(desk.written(), QByteArray("AT\r"));
}

void tst_Traffic::everyByteValueReachesReadStack()
{
    Desk desk;
    QByteArray bytes;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += char(round == 0 ? b : 255 - b);
    desk.modem->send(bytes);
    QTRY_COMPARE(desk.stack().size(), bytes.size());
    QCOMPARE(desk.stack(), QString::fromLatin1(bytes));
}

void tst_Traffic::lineEndsShowWithoutBlankLines()
{
    // What a real modem answers with echo on, in the pieces a port may give.
    Desk desk;
    QVERIFY(desk.deliver("ATE1\r"));
    QVERIFY(desk.deliver("\r\nOK\r"));
    desk.modem->send("\nAT\r\r\nOK\r\n");
    QTRY_COMPARE(desk.box()->toPlainText(), QStringLiteral("ATE1\nOK\nAT\nOK\n"));
    QCOMPARE(desk.stack(), QStringLiteral("ATE1\r\r\nOK\r\nAT\r\r\nOK\r\n"));
    QCOMPARE(desk.box()->textCursor().position(), desk.box()->document()->characterCount() - 1);
}

void tst_Traffic::caretStaysAtEndAfterUserEdit()
{
    Desk desk;
    QVERIFY(desk.deliver("OK\r\nline two\r\n"));
    OutputBox* box = desk.box();
    const auto atEnd = [box] {
        const QTextCursor caret = box->textCursor();
        return !caret.hasSelection() && caret.position() == box->document()->characterCount() - 1;
    };
    QVERIFY(atEnd());

    QTextCursor start = box->textCursor();
    start.setPosition(0);
    box->setTextCursor(start);
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("ab"));
    QVERIFY(atEnd());
    QVERIFY(box->toPlainText().startsWith(QStringLiteral("a")));
    QCOMPARE(desk.written(), QByteArray()); // typing into the box sends nothing
}

void tst_Traffic::doubleClickEmptiesBoxButKeepsReadStack()
{
    Desk desk;
    QVERIFY(desk.deliver("RING\r\nCONN"));
    QTest::mouseDClick(desk.box()->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
    QCOMPARE(desk.box()->toPlainText(), QString());
    QVERIFY(!desk.box()->textCursor().hasSelection());
    QCOMPARE(desk.box()->textCursor().position(), 0);
    QCOMPARE(desk.stack(), QStringLiteral("RING\r\nCONN"));

    QVERIFY(desk.deliver("ECT"));
    QCOMPARE(desk.written(), kWord);
    QCOMPARE(desk.box()->toPlainText(), QStringLiteral("ECT"));
}

void tst_Traffic::eventsOtherThanReceiveDoNothing()
{
    // The component reports only receive events, so the code is the one a
    // component that has reported nothing yet holds (0). Acting on it would
    // read the closed port, which fails and shows a box.
    Desk desk(false);
    QCOMPARE(desk.port->CommEvent(), qint16(0));
    emit desk.port->OnComm();
    QVERIFY(desk.user.boxes().isEmpty());
    QCOMPARE(desk.box()->toPlainText(), QString());
    QCOMPARE(desk.stack(), QString());
}

void tst_Traffic::longLineWrapsAtEdgeAndStaysCheap()
{
    // A data call: 256 KB with no line break. Quadratic layout would take
    // minutes here; the test's time limit catches that.
    Desk desk;
    QByteArray line;
    for (int i = 0; i < 256 * 1024; ++i)
        line += char('a' + i % 26);
    // More than the pty holds: the far end writes while the window reads.
    std::thread farEnd([&] { desk.modem->send(line); });
    const bool arrived = QTest::qWaitFor([&] { return desk.stack().size() == line.size(); }, 60000);
    farEnd.join();
    QVERIFY(arrived);
    QCOMPARE(desk.stack(), QString::fromLatin1(line));

    // Every visual line but the last is as full as the box's width allows:
    // the text wraps at the edge, with no short line where it was split.
    OutputBox* box = desk.box();
    QString shown = box->toPlainText();
    QCOMPARE(shown.remove(u'\n'), QString::fromLatin1(line));
    const qreal widestLetter = QFontMetricsF(box->font()).maxWidth();
    int shortLines = 0;
    int lines = 0;
    for (QTextBlock b = box->document()->firstBlock(); b.isValid(); b = b.next()) {
        box->document()->documentLayout()->blockBoundingRect(b);
        const QTextLayout* layout = b.layout();
        const bool lastBlock = b == box->document()->lastBlock();
        for (int i = 0; i < layout->lineCount() - (lastBlock ? 1 : 0); ++i, ++lines) {
            const QTextLine visual = layout->lineAt(i);
            if (visual.width() - visual.naturalTextWidth() >= widestLetter)
                ++shortLines;
        }
    }
    QVERIFY(lines > 1000);
    QCOMPARE(shortLines, 0);
}

QTEST_MAIN(tst_Traffic)
#include "tst_traffic.moc"
