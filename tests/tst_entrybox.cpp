// The entry box: what it shows is what goes out, whatever is pasted into
// it; nothing is cut short without a word; Up and Down recall the lines
// sent in this run.

#include "Rig.h"
#include "window/EntryBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using kestrow::EntryBox;
using kestrow::test::Rig;

namespace {

// The four routes by which a user's text can reach the box; bringIn takes each one, and
// everyWayInFollowsTheRule runs a row for every route.
enum class Way
{
    PasteKey,
    ShiftInsert,
    PasteCommand,
    Drop
};

// Puts `text` into the box the way a user would.
void bringIn(EntryBox& box, const QString& text, Way way = Way::PasteKey)
{
    // The clipboard is filled for every route, Drop included, though the drop reads only its own
    // QMimeData; both then carry the same text.
    QApplication::clipboard()->setText(text);
    switch (way) {
    case Way::PasteKey:
        QTest::keySequence(&box, QKeySequence(QKeySequence::Paste));
        break;
    case Way::ShiftInsert:
        QTest::keyClick(&box, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case Way::PasteCommand: // what the context menu's Paste runs
        box.paste();
        break;
    case Way::Drop: {
        QMimeData data;
        data.setText(text);
        // The drop point is one pixel in from the right edge and halfway down, which lies past the
        // end of any short text. The drag-enter is sent before the drop, as in a real drag.
        const QPointF at(box.width() - 1, box.height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&box, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&box, &drop);
        break;
    }
    }
}

// For example, line(3) gives "AAA"; the limit rows build their long lines with it.
QString line(qsizetype length, char fill = 'A')
{
    return QString(length, QLatin1Char(fill));
}

} // namespace

class tst_EntryBox : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lineBreaksBecomeBlanks_data();
    void lineBreaksBecomeBlanks();
    void everyWayInFollowsTheRule_data();
    void everyWayInFollowsTheRule();
    void whatGoesOutIsWhatTheBoxShows();

    void tooLongIsRefusedWhole_data();
    void tooLongIsRefusedWhole();
    void typingAtTheLimitIsTold();

    void upAndDownRecallSentLines();
    void setTextFollowsTheRuleQuietly();
};

// Runs before every test function and every data row. A refused paste leaves a tooltip behind, and
// later checks of QToolTip::isVisible() would see it, so the tooltip is hidden and the test waits
// until it is really gone.
void tst_EntryBox::init()
{
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
}

void tst_EntryBox::lineBreaksBecomeBlanks_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("caretAfter");
    // clang-format off
    QTest::newRow("LF")             << "" << 0 << "ATI\nAT+CGMI\nATI3" << "ATI AT+CGMI ATI3" << 16;
    // CR LF yields one blank, not two. The caret ends just past the inserted text: "ATI AT+CGMI"
    // is 11 characters long.
    QTest::newRow("CR LF is one")   << "" << 0 << "ATI\r\nAT+CGMI"     << "ATI AT+CGMI"      << 11;
    QTest::newRow("lone CR")        << "" << 0 << "ATI\rATI3"          << "ATI ATI3"         << 8;
    // A lone CR followed by a CR LF is two breaks, so two blanks.
    QTest::newRow("CR, then CR LF") << "" << 0 << "A\r\r\nB"           << "A  B"             << 4;
    // LF then CR is not a pair: each one becomes its own blank.
    QTest::newRow("LF, then CR")    << "" << 0 << "A\n\rB"             << "A  B"             << 4;
    QTest::newRow("trailing CR LF") << "" << 0 << "ATI\r\n"            << "ATI "             << 4;
    // "X\r\nY" becomes "X Y" and goes in after the 'A' at caret 1, giving "AX YT"; the caret moves
    // to 1 + 3 = 4.
    QTest::newRow("into the middle")<< "AT" << 1 << "X\r\nY"           << "AX YT"            << 4;
    // A tab, quotes and é pass through unchanged. The é is one QChar, so the result is 6
    // characters.
    QTest::newRow("others as they are") << "" << 0 << "AT\t\"\xc3\xa9\"" << "AT\t\"\xc3\xa9\"" << 6;
    // clang-format on
}

void tst_EntryBox::lineBreaksBecomeBlanks()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(int, caretAfter);
    EntryBox box;
    box.setText(before);
    box.setCursorPosition(caret);
    // One paste must be exactly one user edit, and the edited text it reports must already be the
    // converted text, never the raw clipboard.
    QSignalSpy edits(&box, &QLineEdit::textEdited);

    bringIn(box, pasted);
    QCOMPARE(box.text(), shown);
    QCOMPARE(box.cursorPosition(), caretAfter);
    QCOMPARE(edits.count(), 1);
    QCOMPARE(edits.last().at(0).toString(), shown);
    QVERIFY(!QToolTip::isVisible());
}

void tst_EntryBox::everyWayInFollowsTheRule_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("Ctrl+V") << Way::PasteKey;
    QTest::newRow("Shift+Insert") << Way::ShiftInsert;
    QTest::newRow("Paste in the menu") << Way::PasteCommand;
    QTest::newRow("drop") << Way::Drop;
}

void tst_EntryBox::everyWayInFollowsTheRule()
{
    QFETCH(Way, way);
    EntryBox box;
    bringIn(box, QStringLiteral("ATI\r\nATI3"), way);
    QCOMPARE(box.text(), QStringLiteral("ATI ATI3"));

    box.clear();
    // 40000 is over 32767, so the whole paste is refused: the box stays empty and the notice gives
    // the pasted count.
    bringIn(box, line(40000), way);
    QCOMPARE(box.text(), QString());
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Not pasted: 40000 characters; a line holds at most "
                                              "32767."));
}

void tst_EntryBox::whatGoesOutIsWhatTheBoxShows()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.txtInput()->setFocus();
    // The trailing CR becomes a trailing blank. That blank is sent too, since what goes out is the
    // Latin-1 of the shown text plus the CR added by Return.
    bringIn(*rig.txtInput(), QStringLiteral("ATI\nAT+CGMI\r\nATI3\r"));
    const QString shown = rig.txtInput()->text();
    QCOMPARE(shown, QStringLiteral("ATI AT+CGMI ATI3 "));
    QTest::keyClick(rig.txtInput(), Qt::Key_Return);
    QCOMPARE(rig.written(), shown.toLatin1() + '\r');
}

void tst_EntryBox::tooLongIsRefusedWhole_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("notice"); // empty: taken
    const QString limit = QStringLiteral("a line holds at most 32767.");
    QTest::newRow("40000 into an empty box")
        << "" << line(40000) << QStringLiteral("Not pasted: 40000 characters; ") + limit;
    QTest::newRow("exactly a line") << "" << line(32767) << "";
    // "AT" plus 32765 characters comes to exactly 32767, so the paste is taken.
    QTest::newRow("a line with what is there") << "AT" << line(32765) << "";
    // 2 + 32766 = 32768 is one over the limit, so the notice gives both the pasted count and the
    // resulting length.
    QTest::newRow("one over with what is there")
        << "AT" << line(32766)
        << QStringLiteral("Not pasted: 32766 characters would make the line 32768 long; ") + limit;
    // CR LF becomes one blank, so 32768 characters fit as 32767.
    QTest::newRow("a line once its CR LF is a blank")
        << "" << line(32765) + QStringLiteral("\r\nB") << "";
    // The raw paste is 32766 + 2 + 1 = 32769 characters. After CR LF becomes one blank it is
    // 32768, and that converted count is what the notice reports.
    QTest::newRow("one over once its CR LF is a blank")
        << "" << line(32766) + QStringLiteral("\r\nB")
        << QStringLiteral("Not pasted: 32768 characters; ") + limit;
}

void tst_EntryBox::tooLongIsRefusedWhole()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, notice);
    EntryBox box;
    box.setText(before);
    box.show();

    bringIn(box, pasted);
    if (notice.isEmpty()) {
        // The expected text is built with the box's own conversion, appended after the earlier
        // text, because setText leaves the caret at the end.
        QCOMPARE(box.text(), before + EntryBox::oneLine(pasted));
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QCOMPARE(box.text(), before);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), notice);
    // The box is as it was: still editable, and its undo has nothing of it.
    QTest::keyClicks(&box, QStringLiteral("Z"));
    QCOMPARE(box.text(), before + QLatin1Char('Z'));
}

void tst_EntryBox::typingAtTheLimitIsTold()
{
    EntryBox box;
    box.setText(line(32767));
    box.show();
    // The box already holds 32767 characters, so the typed key is refused and a notice is shown.
    QTest::keyClick(&box, Qt::Key_X);
    QCOMPARE(box.text(), line(32767));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Not typed: a line holds at most 32767 characters."));
    // One gone makes room for one.
    QTest::keyClick(&box, Qt::Key_Backspace);
    // Backspace frees one place; an unshifted Key_X types a lowercase 'x'.
    QTest::keyClick(&box, Qt::Key_X);
    QCOMPARE(box.text(), line(32766) + QLatin1Char('x'));
}

void tst_EntryBox::upAndDownRecallSentLines()
{
    Rig rig;
    EntryBox& box = *rig.txtInput();
    // pressed counts every key sent, with keyClicks sending one key per character, so the final
    // count shows KeyDown fired for all of them.
    QSignalSpy keys(&box, &EntryBox::KeyDown);
    int pressed = 0;
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&box, key);
        ++pressed;
    };
    const auto enterLine = [&](const QString& text) {
        box.clear();
        QTest::keyClicks(&box, text);
        pressed += int(text.size());
        press(Qt::Key_Return);
    };

    // Not sent with the port closed, so not remembered.
    enterLine(QStringLiteral("ATZ"));
    // With the port closed, Return leaves the text in the box and does not record it.
    QCOMPARE(box.text(), QStringLiteral("ATZ"));
    QVERIFY(rig.open());
    for (const char* sent : {"AT", "ATI", "ATI", "AT+CSQ"})
        enterLine(QString::fromLatin1(sent));
    QCOMPARE(rig.written(), QByteArray("AT\rATI\rATI\rAT+CSQ\r"));

    QTest::keyClicks(&box, QStringLiteral("AT+C"));
    // Counts the four keys of the unsent draft "AT+C".
    pressed += 4;
    // Newest first; a line sent twice in a row comes once; the oldest stays;
    // Down past the newest gives back what was being typed.
    const QList<std::pair<Qt::Key, QString>> steps{
        {Qt::Key_Up, "AT+CSQ"}, {Qt::Key_Up, "ATI"},    {Qt::Key_Up, "AT"},
        {Qt::Key_Up, "AT"},     {Qt::Key_Down, "ATI"},  {Qt::Key_Down, "AT+CSQ"},
        {Qt::Key_Down, "AT+C"}, {Qt::Key_Down, "AT+C"}, {Qt::Key_Up, "AT+CSQ"},
        {Qt::Key_Up, "ATI"},
    };
    // The history holds AT, ATI, AT+CSQ, with the repeated ATI stored once. Up at the oldest entry
    // stays on AT, and Down past the newest restores the draft.
    for (const auto& [key, expected] : steps) {
        press(key);
        QCOMPARE(box.text(), expected);
    }
    // The handler saw every key, Up and Down included.
    QCOMPARE(keys.count(), pressed);

    // Recalling sent nothing; Enter sends the recalled line, once.
    press(Qt::Key_Return);
    // The box showed ATI after the last Up, so Return sends it, and it is recorded again because
    // the newest entry was AT+CSQ.
    QCOMPARE(rig.written(), QByteArray("AT\rATI\rATI\rAT+CSQ\rATI\r"));
    QCOMPARE(box.history(), QStringList({"AT", "ATI", "AT+CSQ", "ATI"}));
}

// setText() under the rule, without a notice: the user did not bring it in.
void tst_EntryBox::setTextFollowsTheRuleQuietly()
{
    EntryBox box;
    box.show();
    QSignalSpy refused(&box, &QLineEdit::inputRejected);
    box.setText(QStringLiteral("AT\r\nI"));
    QCOMPARE(box.text(), QStringLiteral("AT I"));

    // Both lengths are over 32767, so each setText is ignored and the earlier "AT I" stays.
    for (const qsizetype length : {32768, 40000}) {
        box.setText(line(length));
        QCOMPARE(box.text(), QStringLiteral("AT I"));
    }
    // A line break's blank counts as one character, as for the user.
    box.setText(line(32766) + QStringLiteral("\r\n"));
    // 32766 + 2 raw characters become 32767 after conversion, which fits.
    QCOMPARE(box.text(), line(32766) + QLatin1Char(' '));
    // A refused setText emits no inputRejected and shows no tooltip, unlike a refused paste.
    QCOMPARE(refused.count(), 0);
    QVERIFY(!QToolTip::isVisible());
}

// QTEST_MAIN builds the application object and runs every private slot of tst_EntryBox in order.
QTEST_MAIN(tst_EntryBox)
#include "tst_entrybox.moc"
