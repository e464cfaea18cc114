// The output box on its own: what leaves it in a copy, what it keeps past its
// capacity, where its end is drawn, and a burst that outruns drawing.

#include "window/DisplayMapper.h"
#include "window/OutputBox.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using kestrow::DisplayMapper;
using kestrow::OutputBox;

namespace {

constexpr qsizetype kTestCapacity = 4000; // trims past 5000

// What the display rule makes of the whole stream: the model of the box.
QString shownFor(const QByteArray& stream)
{
    DisplayMapper mapper;
    return mapper.map(QString::fromLatin1(stream));
}

void feed(OutputBox& box, const QByteArray& stream, qsizetype chunk)
{
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        box.appendReceived(QString::fromLatin1(stream.mid(at, chunk)));
}

// The selection as a copy hands it over: through the clipboard.
QString copied(OutputBox& box)
{
    QGuiApplication::clipboard()->clear();
    box.copy();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime ? mime->text() : QStringLiteral("(nothing copied)");
}

QString copiedAll(OutputBox& box)
{
    box.selectAll();
    return copied(box);
}

// An endless run whose every token is unique: "[00000][00001]...".
QByteArray tokens(int from, int count)
{
    QByteArray run;
    for (int i = from; i < from + count; ++i)
        run += '[' + QByteArray::number(i).rightJustified(5, '0') + ']';
    return run;
}

// The first token from number `from` on that lies whole inside one piece of
// the split run, not at the piece's start.
std::pair<QString, QTextCursor> tokenInsidePiece(const QTextDocument* doc, int from)
{
    for (int i = from;; ++i) {
        const QString token = QStringLiteral("[%1]").arg(i, 5, 10, QLatin1Char('0'));
        const QTextCursor found = doc->find(token);
        if (!found.isNull() && found.block().position() < found.selectionStart())
            return {token, found};
    }
}

QByteArray lines(int count, int width, int from = 0)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += QByteArray::number(i).rightJustified(width, '-') + "\r\n";
    return out;
}

// A box shown at a size the form could give it.
struct ShownBox
{
    OutputBox box;
    ShownBox()
    {
        box.resize(400, 200);
        box.show();
    }
};

} // namespace

class tst_OutputBox : public QObject
{
    Q_OBJECT

private slots:
    void copyOfEverythingIsTheDisplayedStream_data();
    void copyOfEverythingIsTheDisplayedStream();
    void selectionInsideSplitPieces();
    void userBreaksLeaveTheBox();
    void hexNeverBreaksAcrossTheWrap_data();
    void hexNeverBreaksAcrossTheWrap();
    void trimAtCapacity_data();
    void trimAtCapacity();
    void trimAfterTheUserTypesWrapPoints();
    void readerScrolledUpKeepsTheLinesInView();
    void endStaysClearOfTheStrip_data();
    void endStaysClearOfTheStrip();
    void burstWithinAFrameEndsInView_data();
    void burstWithinAFrameEndsInView();
    void burstIsDrawnAtMostOncePerFrame();
};

void tst_OutputBox::copyOfEverythingIsTheDisplayedStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("chunk");

    QTest::newRow("x * 6000, no break") << QByteArray(6000, 'x') << qsizetype(4096);
    QTest::newRow("x * 6000 in 32-byte chunks") << QByteArray(6000, 'x') << qsizetype(32);
    // Blanks, tabs, Latin-1, bytes shown as hex (the no-break space and the
    // soft hyphen among them), and received text that reads like hex.
    QByteArray latin;
    for (int i = 0; i < 40; ++i)
        latin += "a\xa0 b\t\xe9\xff \x1b\x85\xad <1B><";
    QTest::newRow("blanks, tabs, Latin-1, hex") << latin.repeated(20) << qsizetype(100);

    // Short lines, lines long enough to be split, endless runs, every kind
    // of line end, in chunks of random size.
    QRandomGenerator random(8);
    QByteArray mixed;
    for (int part = 0; part < 60; ++part) {
        switch (random.bounded(5)) {
        case 0:
            mixed += lines(int(random.bounded(1, 40)), int(random.bounded(1, 80)));
            break;
        case 1:
            mixed += QByteArray(int(random.bounded(2000, 7000)), char('a' + part % 26));
            break;
        case 2:
            mixed += "\r\r\n\n\r";
            break;
        case 3:
            mixed += tokens(part * 1000, int(random.bounded(100, 1200)));
            break;
        default:
            mixed += "x\xa0\x00y\r";
            break;
        }
    }
    QTest::newRow("lines mixed with endless runs") << mixed << qsizetype(1500);
}

void tst_OutputBox::copyOfEverythingIsTheDisplayedStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, chunk);
    ShownBox shown;
    feed(shown.box, stream, chunk);

    const QString model = shownFor(stream);
    const QString copy = copiedAll(shown.box);
    QCOMPARE(copy.size(), model.size());
    QCOMPARE(copy, model);
    QCOMPARE(shown.box.shownText(), model);
}

void tst_OutputBox::selectionInsideSplitPieces()
{
    ShownBox shown;
    const QByteArray stream = lines(30, 20) + tokens(0, 3000) + "\r\n" + lines(5, 10);
    feed(shown.box, stream, 512);
    const QString model = shownFor(stream);
    QTextDocument* doc = shown.box.document();
    QVERIFY(doc->blockCount() > 8); // the run was split

    const auto [first, start] = tokenInsidePiece(doc, 400);
    const auto [last, end] = tokenInsidePiece(doc, 2500);
    QVERIFY(start.block() != end.block());

    QTextCursor selection(doc);
    selection.setPosition(start.selectionStart());
    selection.setPosition(end.selectionEnd(), QTextCursor::KeepAnchor);
    shown.box.setTextCursor(selection);

    const qsizetype from = model.indexOf(first);
    QCOMPARE(copied(shown.box), model.mid(from, model.indexOf(last) + last.size() - from));
}

void tst_OutputBox::userBreaksLeaveTheBox()
{
    // Enter typed inside a split piece is the user's line break; Shift+Enter
    // gives a line separator, which leaves as a line break too.
    ShownBox shown;
    const QByteArray stream = tokens(0, 2000);
    feed(shown.box, stream, 4096);
    QTextDocument* doc = shown.box.document();

    QString expected = shownFor(stream);
    for (const auto& [number, key] :
         {std::pair{1234, Qt::NoModifier}, std::pair{1500, Qt::ShiftModifier}}) {
        const auto [token, found] = tokenInsidePiece(doc, number);
        QTextCursor caret(doc);
        caret.setPosition(found.selectionEnd());
        shown.box.setTextCursor(caret);
        QTest::keyClick(&shown.box, Qt::Key_Return, key);
        expected.insert(expected.indexOf(token) + token.size(), QLatin1Char('\n'));
    }
    QCOMPARE(copiedAll(shown.box), expected);
}

void tst_OutputBox::hexNeverBreaksAcrossTheWrap_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("width");

    // Bytes that show as hex, none of them a line break or a tab: every visual line
    // but the first starts at a wrap.
    QByteArray hex;
    for (int b = 0; b < 0x20; ++b)
        if (b != '\t' && b != '\r' && b != '\n')
            hex += char(b);
    for (int b = 0x7F; b <= 0xA0; ++b)
        hex += char(b);
    hex += '\xad';
    // Between letters and blanks, a run of 0 to 6 before each, so that hex
    // falls at every place relative to the edge.
    QByteArray amidLetters;
    QByteArray amidWords;
    for (int i = 0; i < 400; ++i) {
        amidLetters += QByteArray("abcdefg").left(i % 7) + hex.at(i % hex.size());
        amidWords += QByteArray("ab cd e").left(i % 7) + hex.at(i % hex.size());
    }
    const std::pair<const char*, QByteArray> streams[] = {
        {"hex only", hex.repeated(40)},
        {"hex amid letters", amidLetters.repeated(4)},
        {"hex amid words", amidWords.repeated(4)},
    };
    for (const auto& [name, stream] : streams)
        for (const int width : {90, 157})
            QTest::addRow("%s, %d px", name, width) << stream << width;
}

void tst_OutputBox::hexNeverBreaksAcrossTheWrap()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, width);
    OutputBox box;
    box.resize(width, 300);
    box.show();
    feed(box, stream, 97);
    QTextDocument* doc = box.document();

    // The visible characters in order, and where in them each visual line
    // starts. These streams show as printable ASCII only; anything else in
    // the document is the box's own.
    QString seen;
    QList<qsizetype> starts;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        doc->documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        const QString text = block.text();
        int line = 0;
        for (int i = 0; i <= text.size(); ++i) {
            for (; line < layout->lineCount() && layout->lineAt(line).textStart() == i; ++line)
                starts << seen.size();
            if (i < text.size() && text.at(i) >= u' ' && text.at(i) <= u'~')
                seen += text.at(i);
        }
    }
    QVERIFY(starts.size() > 50);

    // Every '<' here opens four characters of hex.
    QStringList broken;
    for (const qsizetype start : std::as_const(starts)) {
        const qsizetype open = start > 0 ? seen.lastIndexOf(u'<', start - 1) : -1;
        if (open >= 0 && start - open < 4)
            broken << seen.mid(open, start - open) + QLatin1Char('|') + seen.mid(start, 4);
    }
    QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("%1 of %2 wraps inside hex: %3")
                                              .arg(broken.size())
                                              .arg(starts.size())
                                              .arg(broken.mid(0, 5).join(QStringLiteral(" ")))));
    const QString model = shownFor(stream);
    QCOMPARE(seen, model);
    QCOMPARE(copiedAll(box), model);
}

void tst_OutputBox::trimAtCapacity_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("trimmed");
    QTest::addColumn<bool>("startsAtLine");

    // 50 characters a line: 49 and the break.
    QTest::newRow("lines, just under") << lines(99, 49) + QByteArray(49, 'x') << false << true;
    QTest::newRow("lines, at") << lines(100, 49) << false << true;
    QTest::newRow("lines, just over") << lines(100, 49) + "x" << true << true;
    QTest::newRow("lines, far over") << lines(2000, 49) << true << true;
    // The cut falls inside a long line: it goes or stays whole.
    QTest::newRow("long line across the cut")
        << lines(20, 49) + QByteArray(3000, 'L') + "\r\n" + lines(31, 49) << true << true;
    // 49 characters a line shown, all but the break hex: what the box adds
    // to wrap hex whole must not eat into what it keeps.
    QByteArray hexLines;
    for (int i = 0; i < 200; ++i)
        hexLines += QByteArray(12, '\x1b') + "\r\n";
    QTest::newRow("lines of hex, far over") << hexLines << true << true;
    QTest::newRow("endless line") << tokens(0, 3000) << true << false;
    QTest::newRow("lines, then an endless line")
        << lines(40, 49) + tokens(0, 2000) << true << false;
}

void tst_OutputBox::trimAtCapacity()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, trimmed);
    QFETCH(bool, startsAtLine);
    ShownBox shown;
    OutputBox& box = shown.box;
    box.setCapacity(kTestCapacity);

    // All but the last chunk, then a selection near the end, which stays.
    const qsizetype lastChunk = stream.size() - 1;
    feed(box, stream.left(lastChunk), 700);
    QTextCursor selection(box.document());
    selection.setPosition(box.document()->characterCount() - 1 - 60);
    selection.setPosition(box.document()->characterCount() - 1 - 5, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);
    const QString selected = copied(box);
    box.appendReceived(QString::fromLatin1(stream.mid(lastChunk)));

    const QString model = shownFor(stream);
    const QString kept = box.shownText();
    QVERIFY2(model.endsWith(kept), "the newest text is not whole and in order");
    QCOMPARE(kept.size() < model.size(), trimmed);
    if (trimmed) {
        // The capacity counts the box's own splits of an endless line too.
        QVERIFY(box.document()->characterCount() - 1 >= kTestCapacity);
        QVERIFY(kept.size() <= kTestCapacity + kTestCapacity / 4);
        if (startsAtLine) {
            QVERIFY(kept.size() >= kTestCapacity);
            QCOMPARE(model.at(model.size() - kept.size() - 1), QLatin1Char('\n'));
        }
    }
    QCOMPARE(copied(box), selected);
}

void tst_OutputBox::trimAfterTheUserTypesWrapPoints()
{
    ShownBox shown;
    OutputBox& box = shown.box;
    box.setCapacity(kTestCapacity);
    // 49 characters a line shown, 12 wrap points held: 100 lines stay
    // under the trim, 10 more pass it.
    QByteArray hexLines;
    for (int i = 0; i < 110; ++i)
        hexLines += QByteArray(12, '\x1b') + "\r\n";
    const qsizetype tenLines = hexLines.size() / 11;
    feed(box, hexLines.left(hexLines.size() - tenLines), 700);
    QCOMPARE(box.shownText(), shownFor(hexLines.left(hexLines.size() - tenLines)));

    // Zero-width spaces of the user's look like the box's wrap points and
    // show as nothing; counted as shown, the trim would take lines the box
    // must keep.
    QTextCursor typing(box.document());
    typing.movePosition(QTextCursor::End);
    typing.insertText(QString(600, QChar(0x200B)));
    feed(box, hexLines.right(tenLines), 700);

    const QString model = shownFor(hexLines);
    const QString kept = box.shownText();
    QVERIFY2(model.endsWith(kept), "the newest text is not whole and in order");
    QVERIFY(kept.size() < model.size()); // the trim took place
    QVERIFY(kept.size() >= kTestCapacity);
    QCOMPARE(model.at(model.size() - kept.size() - 1), QLatin1Char('\n'));
}

void tst_OutputBox::readerScrolledUpKeepsTheLinesInView()
{
    ShownBox shown;
    OutputBox& box = shown.box;
    box.setCapacity(kTestCapacity);
    feed(box, lines(95, 49), 1000);
    QTRY_VERIFY(box.updatesEnabled());

    // The reader scrolls to a line the trim will keep.
    QScrollBar* bar = box.verticalScrollBar();
    bar->setValue(bar->maximum() - 15);
    const auto topLine = [&box] {
        QTextCursor at = box.cursorForPosition(QPoint(2, 2));
        at.select(QTextCursor::LineUnderCursor);
        return at.selectedText();
    };
    const QString before = topLine();
    QVERIFY(before.startsWith(QStringLiteral("---")));

    const qsizetype was = box.shownText().size();
    feed(box, lines(20, 49, 95), 1000);
    QVERIFY(box.shownText().size() < was); // the trim took place
    QCOMPARE(topLine(), before);
}

void tst_OutputBox::endStaysClearOfTheStrip_data()
{
    QTest::addColumn<int>("clearance");
    QTest::newRow("none") << 0;
    QTest::newRow("HReset at 96 dpi") << 33;
    QTest::newRow("HReset at twice the size") << 66;
}

void tst_OutputBox::endStaysClearOfTheStrip()
{
    QFETCH(int, clearance);
    ShownBox shown;
    OutputBox& box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.keepClearAtBottom(clearance);
    feed(box, lines(200, 20) + "the last line ends in END", 64);
    box.moveCursor(QTextCursor::End);
    box.showEnd();
    QTRY_VERIFY(box.updatesEnabled());

    // The caret after the last character, in the box's own coordinates.
    const QRect last = box.cursorRect().translated(box.viewport()->geometry().topLeft());
    const int stripTop = box.height() - clearance;
    QVERIFY2(
        last.bottom() < stripTop,
        qPrintable(
            QStringLiteral("END reaches y %1, strip from %2").arg(last.bottom()).arg(stripTop)));
    // Scrolled to the end: the last line stands just above the strip.
    QVERIFY(last.bottom() >= stripTop - 2 * box.fontMetrics().lineSpacing());

    if (clearance > 0) {
        // The strip looks like the box, not like the form behind it.
        const QImage image = box.grab().toImage();
        QCOMPARE(image.pixelColor(box.width() / 3, box.height() - clearance / 2),
                 box.palette().color(QPalette::Base));
    }
}

void tst_OutputBox::burstWithinAFrameEndsInView_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::newRow("short lines") << QStringLiteral("OK 0123456789 abcdefghij\r\n").repeated(40);
    QTest::newRow("no line break") << QStringLiteral("x").repeated(1000);
}

void tst_OutputBox::burstWithinAFrameEndsInView()
{
    // Once drawing resumes, the view must be at the end of everything
    // received, not of the first chunk.
    QFETCH(QString, chunk);
    ShownBox shown;
    OutputBox& box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // Far more than a frame's time apart from nothing: all but the first are
    // held until the next frame. The window brings the end into view after
    // each change; so does this.
    for (int i = 0; i < 200; ++i) {
        box.appendReceived(chunk);
        box.moveCursor(QTextCursor::End);
        box.showEnd();
    }

    QScrollBar* bar = box.verticalScrollBar();
    QTRY_VERIFY(box.updatesEnabled());
    QVERIFY(bar->maximum() > 0);
    const QRect caret = box.cursorRect();
    QVERIFY2(caret.top() >= 0 && caret.bottom() <= box.viewport()->height(),
             qPrintable(QStringLiteral("caret at y %1..%2, view %3 high")
                            .arg(caret.top())
                            .arg(caret.bottom())
                            .arg(box.viewport()->height())));
}

void tst_OutputBox::burstIsDrawnAtMostOncePerFrame()
{
    // A chunk costs far less than drawing the box, so a stream drawn once
    // per chunk spends its time painting. Each chunk here is followed by
    // the events a real loop would deliver before the next read.
    ShownBox shown;
    OutputBox& box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    int paints = 0;
    struct PaintCounter : QObject
    {
        int& count;
        explicit PaintCounter(int& n) : count(n) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(paints);
    box.viewport()->installEventFilter(&counter);

    constexpr int kChunks = 400;
    const QString chunk = QStringLiteral("OK 0123456789 abcdefghij\r\n");
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < kChunks; ++i) {
        box.appendReceived(chunk);
        box.showEnd();
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = took.elapsed();
    QTRY_VERIFY(box.updatesEnabled());

    // One frame per 16 ms of the burst, and the frames at either end: a
    // bound that a slow machine only widens.
    const qint64 frames = elapsed / 16 + 3;
    QVERIFY2(paints <= frames, qPrintable(QStringLiteral("%1 paints for %2 chunks in %3 ms")
                                              .arg(paints)
                                              .arg(kChunks)
                                              .arg(elapsed)));
    QVERIFY(paints >= 1); // and it was drawn
}

QTEST_MAIN(tst_OutputBox)
#include "tst_outputbox.moc"
