// The receive buffer: its twelve operations, the limits a caller can break,
// and positions past what 16 bits hold.
#include "buffer/myStackR.h"

#include <QTest>

#include <cmath>
#include <limits>

using kestrow::myStackR;

namespace {

// Each test runs twice (the global data below): on the text appended alone,
// and on the same text after a character beyond Latin-1 was appended and
// shifted off again. What came and went before must not change a result.
myStackR holding(const QString& text)
{
    // QFETCH_GLOBAL reads the row of initTestCase_data being run, so each table row of every test
    // that goes through this helper is checked once plain and once after the wide character has
    // passed through the buffer.
    QFETCH_GLOBAL(bool, wide);
    myStackR stack;
    if (wide) {
        // That character is a single UTF-16 unit, so after the next Append the buffer holds 1 +
        // text.size() units.
        stack.Append(QStringLiteral("\u20ac"));
        stack.Append(text);
        // Positions are 1-based and ShiftLeft(n) keeps from position n on: in shiftLeft_data,
        // ShiftLeft(3) on "ABCDE" leaves "CDE". So ShiftLeft(2) drops exactly the one leading unit
        // and leaves `text`.
        stack.ShiftLeft(2);
    } else {
        stack.Append(text);
    }
    return stack;
}

// A text of `length` dots with `needle` starting at 0-based `at` (-1: none).
QString dotsWith(qsizetype length, const QString& needle, qsizetype at)
{
    // Dots fill everything but the needle, so searches for the needle text can only match the copy
    // written in at `at`.
    QString text(length, QLatin1Char('.'));
    // With at == -1 the text stays all dots, which is the case of an absent needle.
    if (at >= 0)
        text.replace(at, needle.size(), needle);
    return text;
}

// Five distinct letters, so each 1-based position names one letter: position 3 is 'C', and a kept
// tail shows exactly where a cut fell.
const QString kFive = QStringLiteral("ABCDE");

} // namespace

class tst_mystackr : public QObject
{
    Q_OBJECT

private slots:
    // A global data table: QtTest repeats every test function once for each of its rows, and
    // holding() reads the row.
    void initTestCase_data();
    void emptyBuffer_data();
    void emptyBuffer();
    void appendKeepsOrderAndEveryCharacter();
    void shiftLeft_data();
    void shiftLeft();
    void isFront_data();
    void isFront();
    void findString_data();
    void findString();
    void revFindString_data();
    void revFindString();
    void findStartEndString_data();
    void findStartEndString();
    void returnString_data();
    void returnString();
    void splitStack_data();
    void splitStack();
    void positionsPast16Bits_data();
    void positionsPast16Bits();
    void longBufferCutsStayExact();
    void mixesLatin1AndWiderText();
};

// Two rows, so each data-driven row runs twice; "wide" makes holding() add and remove a character
// beyond Latin-1 first.
void tst_mystackr::initTestCase_data()
{
    QTest::addColumn<bool>("wide");
    QTest::newRow("narrow") << false;
    QTest::newRow("wide") << true;
}

// New, flushed and shifted-empty buffers must all look the same: the window
// relies on Flush giving it a buffer that behaves as a new one.
void tst_mystackr::emptyBuffer_data()
{
    // The int picks the path in emptyBuffer: 0 does nothing, 1 appends and flushes, 2 shifts past
    // the end, 3 appends an empty literal.
    QTest::addColumn<int>("how");
    QTest::newRow("new") << 0;
    QTest::newRow("flushed") << 1;
    QTest::newRow("shifted past its end") << 2;
    QTest::newRow("empty text appended") << 3;
}

void tst_mystackr::emptyBuffer()
{
    QFETCH(int, how);
    myStackR stack;
    // This test builds its own buffer rather than using holding(), so the global "wide" row
    // repeats the same checks unchanged.
    if (how == 1) {
        stack.Append(QStringLiteral("CONNECT 9600\r\n"));
        stack.Flush();
    } else if (how == 2) {
        stack.Append(QStringLiteral("OK"));
        // "OK" has two characters; keeping from position 3 keeps nothing, just as ShiftLeft(6)
        // empties the five letters in shiftLeft_data.
        stack.ShiftLeft(3);
    } else if (how == 3) {
        stack.Append(QStringLiteral(""));
    }

    // StackLength returns qint16, and QCOMPARE needs both sides of the same type, hence the casts
    // throughout.
    QCOMPARE(stack.StackLength(), qint16(0));
    QVERIFY(stack.StackData().isEmpty());
    // A null string, an empty literal and "A" must all give 0. Positions are 1-based, so 0 never
    // names a character and stands for not found.
    for (const QString& text : {QStringLiteral("A"), QString(), QStringLiteral("")}) {
        QCOMPARE(stack.FindString(text), qint16(0));
        // On a filled buffer RevFindString of empty text returns the length (row "empty text gives
        // L"); with length 0 that is 0 as well.
        QCOMPARE(stack.RevFindString(text), qint16(0));
        QCOMPARE(stack.FindStartEndString(text, text), qint16(0));
        QCOMPARE(stack.FindStartEndString(text, QStringLiteral("A")), qint16(0));
    }
    // An empty header is a prefix of every buffer, an empty one included, while any real character
    // is not.
    QVERIFY(stack.IsFront(QString()));
    QVERIFY(stack.IsFront(QStringLiteral("")));
    QVERIFY(!stack.IsFront(QStringLiteral("A")));
    // An empty buffer splits into no pieces at all, unlike the buffer "," which gives two empty
    // pieces in splitStack_data.
    QVERIFY(stack.SplitStack(QStringLiteral(",")).isEmpty());
    QVERIFY(stack.SplitStack(QString()).isEmpty());
    // ReturnString takes its length as text; with nothing to cut, both "0" and "1" give an empty
    // result.
    QVERIFY(stack.ReturnString(1, QStringLiteral("0")).isEmpty());
    QVERIFY(stack.ReturnString(1, QStringLiteral("1")).isEmpty());
    QVERIFY(!stack.IsBusy());
}

void tst_mystackr::appendKeepsOrderAndEveryCharacter()
{
    // A fresh buffer rather than holding(), so the exact contents can be compared from the first
    // character on.
    myStackR stack;
    // NUL, CR, Latin-1 and a character beyond Latin-1 must all survive as is.
    const QString chunks[] = {QStringLiteral("AT\r"),
                              QString(QChar(u'\0')) + QStringLiteral("\xff"), QString(),
                              QStringLiteral("\u20acOK\r\n")};
    QString all;
    for (const QString& chunk : chunks) {
        // The null QString chunk must add nothing, and NUL must not end the text.
        stack.Append(chunk);
        all += chunk;
    }
    QCOMPARE(stack.StackData(), all);
    QCOMPARE(stack.StackLength(), qint16(all.size()));

    // StackData hands out a copy: changing it leaves the buffer alone.
    QString copy = stack.StackData();
    // Writing through operator[] detaches the implicitly shared copy; the next comparison shows
    // the buffer kept its own text.
    copy[0] = QLatin1Char('x');
    QCOMPARE(stack.StackData(), all);
}

void tst_mystackr::shiftLeft_data()
{
    // A QVariant column lets one table carry the argument of every ShiftLeft overload; shiftLeft
    // dispatches on its type.
    QTest::addColumn<QVariant>("n"); // invalid: omitted
    QTest::addColumn<QString>("left");

    // NaN and infinity reach the double overload; their rows expect the buffer left whole.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("omitted") << QVariant() << kFive;
    QTest::newRow("1") << QVariant(1) << kFive;
    QTest::newRow("3") << QVariant(3) << QStringLiteral("CDE");
    // Keeping from position n removes n - 1 characters: 5 keeps "E", and 6, one past the end,
    // empties the buffer.
    QTest::newRow("L") << QVariant(5) << QStringLiteral("E");
    QTest::newRow("L+1") << QVariant(6) << QString();
    QTest::newRow("int max") << QVariant(std::numeric_limits<qint32>::max()) << QString();
    // Zero and negative counts leave the buffer whole instead of counting from the end.
    QTest::newRow("0") << QVariant(0) << kFive;
    QTest::newRow("negative") << QVariant(-7) << kFive;
    QTest::newRow("int min") << QVariant(std::numeric_limits<qint32>::min()) << kFive;
    // A 64-bit count must not be truncated to its low 32 bits (here 3).
    QTest::newRow("64-bit 2^32+3") << QVariant(qlonglong(0x100000003LL)) << kFive;
    // The fitting 64-bit value 3 is honoured, so the row above fails only if the count is
    // truncated to 32 bits.
    QTest::newRow("64-bit 3") << QVariant(qlonglong(3)) << QStringLiteral("CDE");
    // Doubles round half to even: 2.5 gives 2 and keeps "BCDE", 3.5 gives 4 and keeps "DE", 1.5
    // gives 2.
    QTest::newRow("double 2.5 to even 2") << QVariant(2.5) << QStringLiteral("BCDE");
    QTest::newRow("double 3.5 to even 4") << QVariant(3.5) << QStringLiteral("DE");
    QTest::newRow("double 2.4999") << QVariant(2.4999) << QStringLiteral("BCDE");
    QTest::newRow("double 2.6") << QVariant(2.6) << QStringLiteral("CDE");
    QTest::newRow("double 1.5 to even 2") << QVariant(1.5) << QStringLiteral("BCDE");
    QTest::newRow("double -0.5") << QVariant(-0.5) << kFive;
    // 2147483647.0 is exactly int max and empties; 2147483647.5 rounds half to even to 2147483648,
    // past int max, and is rejected.
    QTest::newRow("double int max") << QVariant(2147483647.0) << QString();
    QTest::newRow("double rounds past int max") << QVariant(2147483647.5) << kFive;
    QTest::newRow("double 3e9") << QVariant(3e9) << kFive;
    QTest::newRow("double -3e9") << QVariant(-3e9) << kFive;
    QTest::newRow("double NaN") << QVariant(nan) << kFive;
    QTest::newRow("double +inf") << QVariant(inf) << kFive;
    // Text is read as one decimal number: blanks around it, including a no-break space, are
    // allowed, and "0.3e1" reads as 3.
    QTest::newRow("text 3") << QVariant(QStringLiteral("3")) << QStringLiteral("CDE");
    QTest::newRow("text blanks") << QVariant(QStringLiteral(" \t4\u00a0")) << QStringLiteral("DE");
    QTest::newRow("text 2.5") << QVariant(QStringLiteral("2.5")) << QStringLiteral("BCDE");
    QTest::newRow("text exponent") << QVariant(QStringLiteral("0.3e1")) << QStringLiteral("CDE");
    // Text that is not exactly one plain decimal number within int range leaves all five letters.
    QTest::newRow("text empty") << QVariant(QString()) << kFive;
    QTest::newRow("text word") << QVariant(QStringLiteral("three")) << kFive;
    QTest::newRow("text two numbers") << QVariant(QStringLiteral("3 4")) << kFive;
    QTest::newRow("text hex") << QVariant(QStringLiteral("0x3")) << kFive;
    QTest::newRow("text comma") << QVariant(QStringLiteral("2,5")) << kFive;
    QTest::newRow("text inf") << QVariant(QStringLiteral("inf")) << kFive;
    QTest::newRow("text overflow") << QVariant(QStringLiteral("1e400")) << kFive;
    QTest::newRow("text past int max") << QVariant(QStringLiteral("3e9")) << kFive;
    QTest::newRow("text unicode minus") << QVariant(QStringLiteral("5e\u22120")) << kFive;
}

void tst_mystackr::shiftLeft()
{
    QFETCH(QVariant, n);
    QFETCH(QString, left);
    myStackR stack = holding(kFive);
    // typeId picks the overload that matches how the row stored its argument, so each row calls
    // exactly one ShiftLeft signature.
    switch (n.typeId()) {
    case QMetaType::UnknownType:
        stack.ShiftLeft();
        break;
    case QMetaType::Int:
        stack.ShiftLeft(n.value<qint32>());
        break;
    case QMetaType::LongLong:
        stack.ShiftLeft(n.value<qlonglong>());
        break;
    case QMetaType::Double:
        stack.ShiftLeft(n.value<double>());
        break;
    case QMetaType::QString:
        stack.ShiftLeft(n.value<QString>());
        break;
    default:
        QFAIL("unexpected argument type in the table");
    }
    QCOMPARE(stack.StackData(), left);
    // The length is checked too, so the count kept beside the text must follow each shift.
    QCOMPARE(stack.StackLength(), qint16(left.size()));
}

void tst_mystackr::isFront_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("front");
    // IsFront is a case-sensitive prefix test; a header longer than the buffer never matches, even
    // when the buffer is its start.
    QTest::newRow("prefix") << kFive << QStringLiteral("AB") << true;
    QTest::newRow("whole") << kFive << kFive << true;
    QTest::newRow("empty header") << kFive << QString() << true;
    QTest::newRow("not at front") << kFive << QStringLiteral("BC") << false;
    QTest::newRow("case differs") << QStringLiteral("OK") << QStringLiteral("ok") << false;
    QTest::newRow("header longer, stack its start")
        << QStringLiteral("AB") << QStringLiteral("ABC") << false;
}

void tst_mystackr::isFront()
{
    QFETCH(QString, stack);
    QFETCH(QString, header);
    QFETCH(bool, front);
    QCOMPARE(holding(stack).IsFront(header), front);
}

void tst_mystackr::findString_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("find");
    QTest::addColumn<qint16>("at");
    // In this reply "CONNECT" begins at 0-based index 9, after "ATD123" and "\r\r\n", which
    // FindString reports as 10.
    const QString reply = QStringLiteral("ATD123\r\r\nCONNECT 9600\r\n");
    QTest::newRow("report") << reply << QStringLiteral("CONNECT") << qint16(10);
    // Only the first match counts: 0-based 1 in "xCONNECTCONNECT", reported as 2.
    QTest::newRow("first of two") << QStringLiteral("xCONNECTCONNECT") << QStringLiteral("CONNECT")
                                  << qint16(2);
    QTest::newRow("lower case only")
        << QStringLiteral("connect 9600") << QStringLiteral("CONNECT") << qint16(0);
    // Matching ignores word limits: "DISCONNECTED" holds "CONNECT" at 0-based 3, reported as 4.
    QTest::newRow("inside a word")
        << QStringLiteral("DISCONNECTED") << QStringLiteral("CONNECT") << qint16(4);
    QTest::newRow("absent") << kFive << QStringLiteral("F") << qint16(0);
    QTest::newRow("longer than stack") << kFive << QStringLiteral("ABCDEF") << qint16(0);
    // 'B' sits at 0-based 2 after the NUL, reported as 3: the search runs past NUL.
    QTest::newRow("after NUL") << QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B")
                               << QStringLiteral("B") << qint16(3);
    // Empty text is found at once, at position 1.
    QTest::newRow("empty text") << kFive << QString() << qint16(1);
    // U+20AC must match neither its low byte nor the '?' Latin-1 makes of it.
    QTest::newRow("beyond Latin-1, absent")
        << QStringLiteral("\u00ac?") << QStringLiteral("\u20ac") << qint16(0);
    QTest::newRow("Latin-1 character")
        << QStringLiteral("a\u00acb") << QStringLiteral("\u00acb") << qint16(2);
}

void tst_mystackr::findString()
{
    QFETCH(QString, stack);
    QFETCH(QString, find);
    QFETCH(qint16, at);
    QCOMPARE(holding(stack).FindString(find), at);
}

void tst_mystackr::revFindString_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("find");
    QTest::addColumn<qint16>("at");
    // The second "OK" starts at 0-based 4, reported as 5.
    QTest::newRow("second of two")
        << QStringLiteral("OK\r\nOK\r\n") << QStringLiteral("OK") << qint16(5);
    // Overlapping matches count: in "aaa" the last "aa" starts at 0-based 1, reported as 2.
    QTest::newRow("overlapping") << QStringLiteral("aaa") << QStringLiteral("aa") << qint16(2);
    QTest::newRow("once") << kFive << QStringLiteral("BC") << qint16(2);
    QTest::newRow("at the end") << kFive << QStringLiteral("DE") << qint16(4);
    QTest::newRow("case differs") << kFive << QStringLiteral("de") << qint16(0);
    QTest::newRow("absent") << kFive << QStringLiteral("X") << qint16(0);
    // Here empty text gives the length 5, where FindString gives 1.
    QTest::newRow("empty text gives L") << kFive << QString() << qint16(5);
    // NUL arrives from the line like any byte; it must be searched like one.
    const QString nul(QChar(u'\0'));
    QTest::newRow("NUL absent") << QStringLiteral("a") << nul << qint16(0);
    QTest::newRow("NUL first") << nul + QStringLiteral("a") << nul << qint16(1);
    QTest::newRow("NUL last") << QStringLiteral("a") + nul << nul << qint16(2);
    QTest::newRow("longer than stack")
        << QStringLiteral("ab") << QStringLiteral("abc") << qint16(0);
    QTest::newRow("beyond Latin-1, absent")
        << QStringLiteral("?\u00ac") << QStringLiteral("\u20ac") << qint16(0);
}

void tst_mystackr::revFindString()
{
    QFETCH(QString, stack);
    QFETCH(QString, find);
    QFETCH(qint16, at);
    QCOMPARE(holding(stack).RevFindString(find), at);
}

void tst_mystackr::findStartEndString_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint16>("at");
    // "+CMGR" starts at 0-based 2 and "OK" follows it, so the result is 3, the position of the
    // start text.
    QTest::newRow("end after start")
        << QStringLiteral("xx+CMGR: 1\r\nOK") << QStringLiteral("+CMGR") << QStringLiteral("OK")
        << qint16(3);
    // An end that occurs only before the start does not count.
    QTest::newRow("end only before start") << QStringLiteral("OK +CMGR") << QStringLiteral("+CMGR")
                                           << QStringLiteral("OK") << qint16(0);
    // The end may lie inside the start text if it begins after the start's first position: "B" at
    // 2 follows "AB" at 1, so 1; "A" at 1 does not, so 0.
    QTest::newRow("end only inside start")
        << QStringLiteral("AB") << QStringLiteral("AB") << QStringLiteral("B") << qint16(1);
    QTest::newRow("end is start's first character")
        << QStringLiteral("AB") << QStringLiteral("AB") << QStringLiteral("A") << qint16(0);
    QTest::newRow("start absent") << kFive << QStringLiteral("X") << QStringLiteral("E")
                                  << qint16(0);
    // Only the first start counts, even if a later one is followed by the end.
    QTest::newRow("first start only")
        << QStringLiteral("AxA!") << QStringLiteral("A") << QStringLiteral("x") << qint16(1);
    // An empty end counts as found once the start is found. An empty start acts as found at 1, so
    // "B" at 2 follows it but "A" at 1 does not.
    QTest::newRow("empty end") << kFive << QStringLiteral("E") << QString() << qint16(5);
    QTest::newRow("empty start") << kFive << QString() << QStringLiteral("B") << qint16(1);
    QTest::newRow("empty start, end only first")
        << kFive << QString() << QStringLiteral("A") << qint16(0);
}

void tst_mystackr::findStartEndString()
{
    QFETCH(QString, stack);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(qint16, at);
    QCOMPARE(holding(stack).FindStartEndString(start, end), at);
}

void tst_mystackr::returnString_data()
{
    // start is 1-based as a qint16; length is text, read as a decimal number like ShiftLeft's
    // text.
    QTest::addColumn<qint16>("start");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("piece");
    QTest::newRow("last character") << qint16(5) << QStringLiteral("1") << QStringLiteral("E");
    QTest::newRow("whole") << qint16(1) << QStringLiteral("5") << kFive;
    QTest::newRow("middle") << qint16(2) << QStringLiteral("3") << QStringLiteral("BCD");
    QTest::newRow("start past end") << qint16(6) << QStringLiteral("0") << QString();
    // Positions 4 to 6 are asked of five letters: the result is empty, not the shorter "DE".
    QTest::newRow("remainder too short") << qint16(4) << QStringLiteral("3") << QString();
    QTest::newRow("length 0") << qint16(2) << QStringLiteral("0") << QString();
    // Positions are 1-based, so a start of 0 or a negative start gives nothing.
    QTest::newRow("start 0") << qint16(0) << QStringLiteral("1") << QString();
    QTest::newRow("start negative") << qint16(-32768) << QStringLiteral("1") << QString();
    QTest::newRow("length negative") << qint16(1) << QStringLiteral("-1") << QString();
    QTest::newRow("length blanks") << qint16(1) << QStringLiteral(" 2 ") << QStringLiteral("AB");
    // Lengths round half to even: 2.5 gives 2, 3.5 gives 4, and 1.5 gives 2, which from position 5
    // needs a sixth letter.
    QTest::newRow("length 2.5 to even 2")
        << qint16(1) << QStringLiteral("2.5") << QStringLiteral("AB");
    QTest::newRow("length 3.5 to even 4")
        << qint16(1) << QStringLiteral("3.5") << QStringLiteral("ABCD");
    QTest::newRow("length 1.5 rounds past the rest")
        << qint16(5) << QStringLiteral("1.5") << QString();
    // 0.4 and -0.4 both round to 0 and then act as length 0.
    QTest::newRow("length 0.4 rounds to 0") << qint16(1) << QStringLiteral("0.4") << QString();
    QTest::newRow("length -0.4 rounds to 0") << qint16(1) << QStringLiteral("-0.4") << QString();
    QTest::newRow("length exponent") << qint16(1) << QStringLiteral("2e0") << QStringLiteral("AB");
    QTest::newRow("length empty") << qint16(1) << QString() << QString();
    QTest::newRow("length not a number") << qint16(1) << QStringLiteral("two") << QString();
    // Trailing junk rejects the whole text rather than reading the leading 2.
    QTest::newRow("length trailing junk") << qint16(1) << QStringLiteral("2x") << QString();
    // 4294967298 is 2^32 + 2; cut to 32 bits it would read as 2 and give "AB".
    QTest::newRow("length past 32 bits") << qint16(1) << QStringLiteral("4294967298") << QString();
    QTest::newRow("length 1e300") << qint16(1) << QStringLiteral("1e300") << QString();
    QTest::newRow("length nan") << qint16(1) << QStringLiteral("nan") << QString();
}

void tst_mystackr::returnString()
{
    QFETCH(qint16, start);
    QFETCH(QString, length);
    QFETCH(QString, piece);
    // A const buffer: ReturnString must be callable on it, and the check below shows it leaves the
    // text whole.
    const myStackR stack = holding(kFive);
    QCOMPARE(stack.ReturnString(start, length), piece);
    QCOMPARE(stack.StackData(), kFive);
}

void tst_mystackr::splitStack_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QStringList>("pieces");
    // Every delimiter splits, so the trailing "\r\n" leaves an empty last piece.
    QTest::newRow("lines") << QStringLiteral("OK\r\nRING\r\n") << QStringLiteral("\r\n")
                           << QStringList{QStringLiteral("OK"), QStringLiteral("RING"), QString()};
    QTest::newRow("empty pieces at ends and between")
        << QStringLiteral(",a,,b,") << QStringLiteral(",")
        << QStringList{QString(), QStringLiteral("a"), QString(), QStringLiteral("b"), QString()};
    // Matches do not overlap: "aa" at 0 and 2 leave "", "" and the lone "a".
    QTest::newRow("no overlap") << QStringLiteral("aaaaa") << QStringLiteral("aa")
                                << QStringList{QString(), QString(), QStringLiteral("a")};
    QTest::newRow("delimiter absent") << kFive << QStringLiteral(",") << QStringList{kFive};
    QTest::newRow("case differs") << QStringLiteral("aXbxc") << QStringLiteral("x")
                                  << QStringList{QStringLiteral("aXb"), QStringLiteral("c")};
    // An empty delimiter gives the whole buffer as one piece.
    QTest::newRow("empty delimiter") << kFive << QString() << QStringList{kFive};
    QTest::newRow("only the delimiter")
        << QStringLiteral(",") << QStringLiteral(",") << QStringList{QString(), QString()};
    QTest::newRow("delimiter beyond Latin-1")
        << QStringLiteral("a?\u00acb") << QStringLiteral("\u20ac")
        << QStringList{QStringLiteral("a?\u00acb")};
}

void tst_mystackr::splitStack()
{
    QFETCH(QString, stack);
    QFETCH(QString, delimiter);
    QFETCH(QStringList, pieces);
    QCOMPARE(holding(stack).SplitStack(delimiter), pieces);
}

// A plain cast to 16 bits would turn 65536 into 0 ("not found") and 32768
// into a negative position; every such result must stay at 32767.
void tst_mystackr::positionsPast16Bits_data()
{
    // qsizetype columns, since these lengths and positions pass what 16 bits hold.
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<qsizetype>("at"); // 0-based start of "CONNECT", -1: absent
    QTest::addColumn<qint16>("found");
    QTest::addColumn<qint16>("stackLength");
    // "CONNECT" at 0-based 32766 is position 32767, the largest qint16 value; the 40000-character
    // buffer reports 32767 as its length too.
    QTest::newRow("last 16-bit position")
        << qsizetype(40000) << qsizetype(32766) << qint16(32767) << qint16(32767);
    QTest::newRow("at 32768") << qsizetype(40000) << qsizetype(32767) << qint16(32767)
                              << qint16(32767);
    // At position 65536 a cast to 16 bits would give 0, which reads as not found.
    QTest::newRow("at 65536, length 65543")
        << qsizetype(65543) << qsizetype(65535) << qint16(32767) << qint16(32767);
    QTest::newRow("at 65537, length 65544")
        << qsizetype(65544) << qsizetype(65536) << qint16(32767) << qint16(32767);
    // An absent needle still gives 0, while the length alone is held at 32767.
    QTest::newRow("length 65536, absent")
        << qsizetype(65536) << qsizetype(-1) << qint16(0) << qint16(32767);
    // A buffer of exactly 32767 keeps every result exact: 0-based 100 is reported as 101.
    QTest::newRow("length 32767, near")
        << qsizetype(32767) << qsizetype(100) << qint16(101) << qint16(32767);
    // 1048576 - 7 puts "CONNECT" in the last seven characters of the buffer.
    QTest::newRow("one MB, at its end")
        << qsizetype(1 << 20) << qsizetype((1 << 20) - 7) << qint16(32767) << qint16(32767);
}

void tst_mystackr::positionsPast16Bits()
{
    QFETCH(qsizetype, length);
    QFETCH(qsizetype, at);
    QFETCH(qint16, found);
    QFETCH(qint16, stackLength);
    const QString report = QStringLiteral("CONNECT");
    const myStackR stack = holding(dotsWith(length, report, at));

    QCOMPARE(stack.StackLength(), stackLength);
    QCOMPARE(stack.FindString(report), found);
    QCOMPARE(stack.RevFindString(report), found);
    // The "T" inside "CONNECT" follows the start's first position, so this gives the start's
    // position, held the same way.
    QCOMPARE(stack.FindStartEndString(report, QStringLiteral("T")), found);
    QCOMPARE(stack.FindStartEndString(QStringLiteral("CON"), QStringLiteral("NECT")), found);
    // Empty text gives the buffer length, here held at 32767.
    QCOMPARE(stack.RevFindString(QString()), stackLength);
    // The end text is searched in the whole buffer, also past 32767.
    QCOMPARE(stack.FindStartEndString(QStringLiteral("."), report), at < 0 ? qint16(0) : qint16(1));
    // Every row's text starts with dots, since a needle lies at 0-based 100 or later, so "." is at
    // 1.
    QCOMPARE(stack.FindString(QStringLiteral(".")), qint16(1));
}

void tst_mystackr::longBufferCutsStayExact()
{
    // 70000 passes both 32767 and 65535.
    const qsizetype length = 70000;
    QString text(length, QLatin1Char('.'));
    // 0-based 32766 to 32768, so ReturnString(32767, ...) starts on 'A'.
    text.replace(32766, 3, QStringLiteral("ABC")); // positions 32767..32769
    text.replace(length - 3, 3, QStringLiteral("XYZ"));
    myStackR stack = holding(text);

    // A piece may start at the last 16-bit position and reach past it.
    QCOMPARE(stack.ReturnString(32767, QStringLiteral("3")), QStringLiteral("ABC"));
    // 70000 - 32766 = 37234 characters from position 32767 end exactly at position 70000, on 'Z'.
    const QString rest = stack.ReturnString(32767, QString::number(length - 32766));
    QCOMPARE(rest.size(), length - 32766);
    QVERIFY(rest.startsWith(QStringLiteral("ABC")) && rest.endsWith(QStringLiteral("XYZ")));
    // One character more, 37235, would reach position 70001, so the result is empty.
    QVERIFY(stack.ReturnString(32767, QString::number(length - 32765)).isEmpty());

    // One "ABC", so two pieces; the last holds the 70000 - 32769 = 37231 characters after it.
    QCOMPARE(stack.SplitStack(QStringLiteral("ABC")).size(), qsizetype(2));
    QCOMPARE(stack.SplitStack(QStringLiteral("ABC")).constLast().size(), length - 32769);

    // Cutting down below 32767 makes positions exact again.
    stack.ShiftLeft(qint32(length - 9));
    // ShiftLeft(69991) keeps positions 69991 to 70000: ten characters, seven dots and "XYZ".
    QCOMPARE(stack.StackData(), QStringLiteral(".......XYZ"));
    QCOMPARE(stack.StackLength(), qint16(10));
    // "XYZ" starts at 0-based 7 of the ten kept, reported as 8.
    QCOMPARE(stack.FindString(QStringLiteral("XYZ")), qint16(8));
}

// Latin-1 and wider characters side by side, appended in pieces: searches
// and cuts run across the pieces, and Flush leaves nothing of them.
void tst_mystackr::mixesLatin1AndWiderText()
{
    // A fresh buffer, so the pieces appended below are its exact contents.
    myStackR stack;
    stack.Append(QStringLiteral("AT\r\n\u00ff"));
    stack.Append(QString(QChar(u'\0')) + QStringLiteral("\u20acOK"));
    stack.Append(QStringLiteral("\u00ffOK"));
    const QString all =
        QStringLiteral("AT\r\n\u00ff") + QChar(u'\0') + QStringLiteral("\u20acOK\u00ffOK");
    QCOMPARE(stack.StackData(), all);
    QCOMPARE(stack.StackLength(), qint16(all.size()));
    // 'A', 'T', CR and LF come first, so the Latin-1 character is at 5, and NUL then the wide
    // character follow at 6 and 7.
    QCOMPARE(stack.FindString(QStringLiteral("\u00ff")), qint16(5));
    QCOMPARE(stack.FindString(QString(QChar(u'\0')) + QStringLiteral("\u20acO")), qint16(6));
    // The last "OK" starts at 0-based 10, reported as 11.
    QCOMPARE(stack.RevFindString(QStringLiteral("OK")), qint16(11));
    QCOMPARE(stack.FindStartEndString(QStringLiteral("\u00ff"), QStringLiteral("\u20ac")),
             qint16(5));
    // Three characters from position 5 cross the first two appended pieces.
    QCOMPARE(stack.ReturnString(5, QStringLiteral("3")),
             QStringLiteral("\u00ff") + QChar(u'\0') + QStringLiteral("\u20ac"));
    QCOMPARE(
        stack.SplitStack(QStringLiteral("\u20ac")),
        (QStringList{QStringLiteral("AT\r\n\u00ff") + QChar(u'\0'), QStringLiteral("OK\u00ffOK")}));
    // Keeping from position 8 drops the seven characters up to and including the wide one.
    stack.ShiftLeft(8);
    QCOMPARE(stack.StackData(), QStringLiteral("OK\u00ffOK"));
    QVERIFY(stack.IsFront(QStringLiteral("OK\u00ff")));

    stack.Flush();
    stack.Append(QStringLiteral("\u00ac?"));
    QCOMPARE(stack.StackData(), QStringLiteral("\u00ac?"));
    // After Flush nothing earlier lingers, so the wide character is absent and "?" sits at 2.
    QCOMPARE(stack.FindString(QStringLiteral("\u20ac")), qint16(0));
    QCOMPARE(stack.FindString(QStringLiteral("?")), qint16(2));
}

// The buffer needs no QApplication, so the test runs without one.
QTEST_APPLESS_MAIN(tst_mystackr)
#include "tst_mystackr.moc"
