// Terminal traffic through the real window and a real pty: the receive path,
// the connect watch and its bounded buffer, the output box and typed lines.

#include "IdentWord.h"
#include "Rig.h"
#include "serial/MSComm.h"
#include "window/EntryBox.h"
#include "window/OutputBox.h"
#include "window/frmMain.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using kestrow::EntryBox;
using kestrow::MSComm;
using kestrow::OutputBox;
using kestrow::test::RecordingComm;
using kestrow::test::Rig;

namespace {

using namespace std::chrono_literals;

const QByteArray kWord(kestrow::kIdentWord);

// ReadStack's bound: past twice the largest 16-bit position it keeps the
// newest 32767 characters.
constexpr qsizetype kReadStackKeep = 32767;
constexpr qsizetype kReadStackLimit = 2 * kReadStackKeep;

// A device that reads but refuses the identification word, while armed, as
// the real component meets a refused write: it closes the port, then raises
// the failure. A pty cannot do this: a far end that hangs up takes its unread
// bytes with it.
class RefusingReplyComm : public RecordingComm
{
public:
    using RecordingComm::RecordingComm;
    void setOutput(const QString& text) override
    {
        if (armed && text == QString::fromLatin1(kWord)) {
            const kestrow::CommError why(kestrow::CommErrorCode::WriteFailed,
                                         QStringLiteral("write failed: gone"));
            setPortOpen(false);
            throw why;
        }
        RecordingComm::setOutput(text);
    }
    bool armed = true;
};

// The reply fails and the port closes under the watch: the report must
// stay for the first later run that finds the port open.
void refuseTheReport(Rig& rig)
{
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("CONN"));
    QVERIFY(rig.deliver("ECT"));
    QCOMPARE(rig.boxes().size(), 1);
    QVERIFY(!rig.comm().PortOpen());
    QVERIFY(rig.showsClosed());
    QCOMPARE(rig.readStack(), QStringLiteral("CONNECT"));
    // What was received is shown all the same.
    QCOMPARE(rig.shown(), QStringLiteral("CONNECT"));
}

// Received text that holds no connect report, nor the start of one at its end.
QByteArray filler(qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    for (qsizetype i = 0; text.size() < size; ++i)
        text += QByteArray::number(i % 1000).rightJustified(4, ' ') + " lines of chatter\r\n";
    text.truncate(size);
    return text;
}

} // namespace

class tst_Traffic : public QObject
{
    Q_OBJECT

private slots:
    void connectReport_data();
    void connectReport();
    void replyGoesOutBeforeTheChunkIsShown();
    void reportWhileClosedIsAnsweredOnceOpen();
    void readStackStaysBoundedAndKeepsTheNewest();
    void reportAcrossTheTrim_data();
    void reportAcrossTheTrim();
    void reportFoundWhileClosedIsAnsweredOnceAmidMore();
    void enter_data();
    void enter();
    void enterWhilePortClosed();
    void lineEndsShowWithoutBlankLines();
    void caretStaysAtEndAfterUserEdit();
    void chunkThatShowsNothingStillMovesTheCaret_data();
    void chunkThatShowsNothingStillMovesTheCaret();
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

    Rig rig;
    QVERIFY(rig.open());
    QByteArray all;
    for (const QByteArray& chunk : chunks) {
        QVERIFY(rig.deliver(chunk));
        all += chunk;
    }
    QCOMPARE(rig.written(), kWord.repeated(replies));
    QCOMPARE(rig.readStack(), stackAfter);
    // Every chunk is shown whole; the word never is.
    QCOMPARE(rig.shown(),
             QString::fromLatin1(all).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(!rig.shown().contains(QString::fromLatin1(kWord)));
}

void tst_Traffic::replyGoesOutBeforeTheChunkIsShown()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("CONN"));

    // When the completing chunk reaches the box, hold the window's thread
    // until the far end has the word. Had the window shown the chunk first,
    // the word would not be on its way yet and the wait would run out.
    OutputBox* box = rig.txtData();
    std::optional<bool> wordWasOut;
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [&] {
        if (wordWasOut || !box->toPlainText().contains(QStringLiteral("CONNECT")))
            return;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!rig.modem().received().contains(kWord) &&
               std::chrono::steady_clock::now() < deadline)
            QTest::qSleep(1);
        wordWasOut = rig.modem().received().contains(kWord);
    });
    QVERIFY(rig.deliver("ECT"));
    QVERIFY(wordWasOut.has_value());
    QVERIFY(*wordWasOut);
}

void tst_Traffic::reportWhileClosedIsAnsweredOnceOpen()
{
    Rig rig(1, Rig::component<RefusingReplyComm>());
    refuseTheReport(rig);
    if (QTest::currentTestFailed())
        return;

    rig.commAs<RefusingReplyComm>().armed = false;
    rig.clickPortButton();
    QVERIFY(rig.comm().PortOpen());
    QVERIFY(rig.deliver("x"));
    QCOMPARE(rig.written(), kWord);
    QCOMPARE(rig.readStack(), QString());
    QCOMPARE(rig.boxes().size(), 1);
}

void tst_Traffic::readStackStaysBoundedAndKeepsTheNewest()
{
    Rig rig;
    QVERIFY(rig.open());

    // Full to the limit: nothing is dropped yet. One more: the newest
    // kReadStackKeep characters stay.
    QVERIFY(rig.deliver(filler(kReadStackLimit)));
    QCOMPARE(rig.readStack().size(), kReadStackLimit);
    QVERIFY(rig.deliver("!"));
    QCOMPARE(rig.readStack(), rig.taken().right(kReadStackKeep));

    // Then a stream, looked at after each chunk the window has handled.
    qsizetype largest = 0;
    int trims = 0;
    int notTheNewest = 0;
    qsizetype previous = rig.readStack().size();
    QObject::connect(&rig.comm(), &MSComm::OnComm, &rig.window(), [&] {
        const QString stack = rig.readStack();
        largest = std::max(largest, stack.size());
        trims += stack.size() < previous ? 1 : 0;
        previous = stack.size();
        if (stack.size() < kReadStackKeep || !rig.taken().endsWith(stack))
            ++notTheNewest;
    });
    QVERIFY(rig.deliver(filler(3 * kReadStackLimit)));
    QVERIFY(largest <= kReadStackLimit);
    QVERIFY2(trims >= 3, qPrintable(QString::number(trims)));
    QCOMPARE(notTheNewest, 0);
    QCOMPARE(rig.written(), QByteArray());
}

void tst_Traffic::reportAcrossTheTrim_data()
{
    // Text first (no report in it), then chunks taken one by one; how much
    // ReadStack holds before the last chunk.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<qsizetype>("heldBeforeLast");

    QTest::newRow("CONN fills it to the limit, ECT trims")
        << filler(kReadStackLimit - 4) << QList<QByteArray>{"CONN", "ECT"} << kReadStackLimit;
    QTest::newRow("CONN trims, ECT after")
        << filler(kReadStackLimit - 3) << QList<QByteArray>{"CONN", "ECT"} << kReadStackKeep;
    // One chunk longer than the limit: the trim drops the report before the
    // watch is asked about it.
    QTest::newRow("report cut away by the trim in its own chunk")
        << QByteArray() << QList<QByteArray>{"CONNECT" + filler(kReadStackLimit)} << qsizetype(0);
}

void tst_Traffic::reportAcrossTheTrim()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(qsizetype, heldBeforeLast);
    Rig rig;
    QVERIFY(rig.open());
    if (!before.isEmpty())
        QVERIFY(rig.deliver(before));
    for (const QByteArray& chunk : chunks) {
        if (&chunk == &chunks.back())
            QCOMPARE(rig.readStack().size(), heldBeforeLast);
        rig.comm().takeNextInOne(chunk.size());
        QVERIFY(rig.deliver(chunk));
    }

    QCOMPARE(rig.written(), kWord);
    QCOMPARE(rig.readStack(), QString());
    QVERIFY(rig.boxes().isEmpty());
}

void tst_Traffic::reportFoundWhileClosedIsAnsweredOnceAmidMore()
{
    Rig rig(1, Rig::component<RefusingReplyComm>());
    refuseTheReport(rig);
    if (QTest::currentTestFailed())
        return;

    // The modem goes on talking while the port is closed; the line holds
    // what it can and keeps the modem waiting for the rest.
    const QByteArray more = filler(100 * 1024);
    std::thread farEnd([&rig, &more] { rig.modem().send(more); });
    rig.commAs<RefusingReplyComm>().armed = false;
    const qsizetype target = rig.comm().takenCount() + more.size();
    rig.clickPortButton();
    const bool taken = rig.waitUntil([&] { return rig.comm().takenCount() >= target; });
    if (!taken)
        rig.modem().hangUp();
    farEnd.join();
    QVERIFY(taken);
    QVERIFY(rig.showsOpen());

    // Answered by the first receive event after the open, and never again
    // while ReadStack fills and is trimmed behind it.
    QCOMPARE(rig.written(), kWord);
    const QString stack = rig.readStack();
    QVERIFY(stack.size() >= kReadStackKeep && stack.size() <= kReadStackLimit);
    QVERIFY(rig.taken().endsWith(stack));
    QVERIFY(!stack.contains(QStringLiteral("CONNECT")));
    QCOMPARE(rig.boxes().size(), 1);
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

    Rig rig;
    QVERIFY(rig.open());
    EntryBox* entry = rig.txtInput();
    entry->setFocus();
    entry->setText(typed);
    QTest::keyClick(entry, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rig.written(), wire);
    QCOMPARE(entry->text(), left);
    // No local echo: the box shows only what the modem sends back.
    QCOMPARE(rig.shown(), QString());
}

void tst_Traffic::enterWhilePortClosed()
{
    Rig rig;
    rig.typeLine(QStringLiteral("AT"));
    QCOMPARE(rig.txtInput()->text(), QStringLiteral("AT"));
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.written(), QByteArray());

    // Opened later, the kept text goes out on the next Enter.
    rig.clickPortButton();
    QTest::keyClick(rig.txtInput(), Qt::Key_Return);
    QCOMPARE(rig.written(), QByteArray("AT\r"));
}

void tst_Traffic::lineEndsShowWithoutBlankLines()
{
    // What a real modem answers with echo on, in the pieces a port may give.
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("ATE1\r"));
    QVERIFY(rig.deliver("\r\nOK\r"));
    QVERIFY(rig.deliver("\nAT\r\r\nOK\r\n"));
    QCOMPARE(rig.shown(), QStringLiteral("ATE1\nOK\nAT\nOK\n"));
    QCOMPARE(rig.readStack(), QStringLiteral("ATE1\r\r\nOK\r\nAT\r\r\nOK\r\n"));
    const OutputBox* box = rig.txtData();
    QCOMPARE(box->textCursor().position(), box->document()->characterCount() - 1);
}

void tst_Traffic::caretStaysAtEndAfterUserEdit()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("OK\r\nline two\r\n"));
    OutputBox* box = rig.txtData();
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
    QCOMPARE(rig.written(), QByteArray()); // typing into the box sends nothing
}

void tst_Traffic::chunkThatShowsNothingStillMovesTheCaret_data()
{
    // A chunk that only completes a line end the box already shows; how
    // many characters the user selects after clicking inside "line1".
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("selected");

    QTest::newRow("LF completing CR LF, caret placed") << QByteArray("\n") << 0;
    QTest::newRow("CR after CR, text selected") << QByteArray("\r") << 2;
}

void tst_Traffic::chunkThatShowsNothingStillMovesTheCaret()
{
    QFETCH(QByteArray, chunk);
    QFETCH(int, selected);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("line1\r\nline2\r"));
    OutputBox* box = rig.txtData();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    QTRY_VERIFY(box->updatesEnabled());

    QTextCursor between(box->document());
    between.setPosition(3); // "lin|e1"
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->cursorRect(between).center());
    QCOMPARE(box->textCursor().position(), 3);
    for (int i = 0; i < selected; ++i)
        QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(box->textCursor().selectedText().size(), selected);

    QVERIFY(rig.deliver(chunk));
    QTest::keyClicks(box, QStringLiteral("Z"));
    QCOMPARE(rig.shown(), QStringLiteral("line1\nline2\nZ"));
}

void tst_Traffic::doubleClickEmptiesBoxButKeepsReadStack()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.deliver("RING\r\nCONN"));
    OutputBox* box = rig.txtData();
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
    QCOMPARE(rig.shown(), QString());
    QVERIFY(!box->textCursor().hasSelection());
    QCOMPARE(box->textCursor().position(), 0);
    QCOMPARE(rig.readStack(), QStringLiteral("RING\r\nCONN"));

    QVERIFY(rig.deliver("ECT"));
    QCOMPARE(rig.written(), kWord);
    QCOMPARE(rig.shown(), QStringLiteral("ECT"));
}

void tst_Traffic::eventsOtherThanReceiveDoNothing()
{
    // The component reports only receive events, so the code is the one a
    // component that has reported nothing yet holds (0). Acting on it would
    // read the closed port, which fails and shows a box.
    Rig rig;
    QCOMPARE(rig.comm().CommEvent(), qint16(0));
    emit rig.comm().OnComm();
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.shown(), QString());
    QCOMPARE(rig.readStack(), QString());
}

void tst_Traffic::longLineWrapsAtEdgeAndStaysCheap()
{
    // A data call: 256 KB with no line break. Quadratic layout would take
    // minutes here; the test's time limit catches that.
    Rig rig;
    QVERIFY(rig.open());
    QByteArray line;
    for (int i = 0; i < 256 * 1024; ++i)
        line += char('a' + i % 26);
    QVERIFY(rig.deliver(line, 60s));
    QCOMPARE(rig.taken(), QString::fromLatin1(line));

    // Every visual line but the last is as full as the box's width allows:
    // the text wraps at the edge, with no short line where it was split.
    OutputBox* box = rig.txtData();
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
