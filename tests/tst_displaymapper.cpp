// What the output box shows for received characters, and that it does not
// depend on where the port happened to cut the stream into chunks.

#include "window/DisplayMapper.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

using kestrow::DisplayMapper;

namespace {

// Every byte of the literal, NULs included.
template <qsizetype N> QString latin1(const char (&bytes)[N])
{
    return QString::fromLatin1(bytes, N - 1);
}

QString mapWhole(const QString& input)
{
    DisplayMapper mapper;
    return mapper.map(input);
}

QString mapInPieces(const QString& input, const QList<qsizetype>& cuts)
{
    DisplayMapper mapper;
    QString out;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        out += mapper.map(QStringView(input).mid(from, cut - from));
        from = cut;
    }
    return out + mapper.map(QStringView(input).mid(from));
}

// Line ends of every kind, next to each other and to other controls.
const QString kMixed =
    latin1("ATE1\r\r\nOK\r\n\n\r\rA\tB\r\n\r\nx\0y\x7f\x1b[0m\r\x85\xe9\xff\r\r\r\n\n\r");

} // namespace

class tst_DisplayMapper : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void everyByteShowsDistinctlyInPrintableCharacters();
    void everySplitPoint_data();
    void everySplitPoint();
    void randomSplits();
};

void tst_DisplayMapper::rule_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::newRow("echo and answer") << latin1("ATE1\r\r\nOK\r\n") << QStringLiteral("ATE1\nOK\n");
    QTest::newRow("CR LF") << latin1("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone LF") << latin1("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("two LF") << latin1("a\n\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("lone CR") << latin1("a\rb") << QStringLiteral("a\nb");
    QTest::newRow("CR run") << latin1("a\r\r\rb") << QStringLiteral("a\nb");
    QTest::newRow("CR run then LF") << latin1("a\r\r\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("CR LF LF") << latin1("a\r\n\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("CR LF CR LF") << latin1("a\r\n\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("LF CR") << latin1("a\n\rb") << QStringLiteral("a\n\nb");
    QTest::newRow("tab") << latin1("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("NUL does not cut") << latin1("a\0b") << QStringLiteral("a<00>b");
    QTest::newRow("ESC, BEL, ^Z") << latin1("\x1b\x07\x1a") << QStringLiteral("<1B><07><1A>");
    QTest::newRow("0x1F") << latin1("\x1f") << QStringLiteral("<1F>");
    QTest::newRow("DEL") << latin1("\x7f") << QStringLiteral("<7F>");
    QTest::newRow("C1 controls, upper-case hex")
        << latin1("\x80\x85\x9b\x9f") << QStringLiteral("<80><85><9B><9F>");
    QTest::newRow("control between CR and LF breaks twice")
        << latin1("a\r\x1b\nb") << QStringLiteral("a\n<1B>\nb");
    QTest::newRow("printable ASCII kept") << latin1(" ~AZaz09!<>") << QStringLiteral(" ~AZaz09!<>");
    // A no-break space would look like a blank, a soft hyphen like nothing.
    QTest::newRow("NBSP and soft hyphen as hex")
        << latin1("x\xa0y\xad") << QStringLiteral("x<A0>y<AD>");
    QTest::newRow("Latin-1 signs and letters kept")
        << latin1("\xa1\xac\xae\xe9\xff") << QStringLiteral("\u00a1\u00ac\u00ae\u00e9\u00ff");
    QTest::newRow("empty") << QString() << QString();
}

void tst_DisplayMapper::rule()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QCOMPARE(mapWhole(input), shown);
}

void tst_DisplayMapper::everyByteShowsDistinctlyInPrintableCharacters()
{
    // Whatever the fonts, a byte must not look like another, nor like
    // nothing: each shows as characters every font draws visibly and apart
    // (printable ASCII, Latin-1 but the no-break space that looks like a
    // blank and the soft hyphen that is drawn as nothing, or a tab).
    QHash<QString, int> byShown;
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n')
            continue;
        const QString shown = mapWhole(QString(QChar(char16_t(b))));
        QVERIFY2(!shown.isEmpty(), qPrintable(QString::number(b, 16)));
        for (const QChar c : shown) {
            const char16_t u = c.unicode();
            const bool visible =
                u == u'\t' || (u >= 0x20 && u <= 0x7E) || (u >= 0xA1 && u <= 0xFF && u != 0xAD);
            QVERIFY2(visible, qPrintable(QStringLiteral("byte %1 shows U+%2")
                                             .arg(b, 2, 16, QLatin1Char('0'))
                                             .arg(int(u), 4, 16, QLatin1Char('0'))));
        }
        QVERIFY2(!byShown.contains(shown),
                 qPrintable(QStringLiteral("bytes %1 and %2 both show as %3")
                                .arg(byShown.value(shown))
                                .arg(b)
                                .arg(shown)));
        byShown.insert(shown, b);
    }
}

void tst_DisplayMapper::everySplitPoint_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("mixed") << kMixed;
    QTest::newRow("echo") << latin1("ATE1\r\r\nOK\r\n");
}

void tst_DisplayMapper::everySplitPoint()
{
    QFETCH(QString, input);
    const QString whole = mapWhole(input);
    for (qsizetype a = 0; a <= input.size(); ++a) {
        QCOMPARE(mapInPieces(input, {a}), whole);
        for (qsizetype b = a; b <= input.size(); ++b)
            QCOMPARE(mapInPieces(input, {a, b}), whole);
    }
}

void tst_DisplayMapper::randomSplits()
{
    // Mostly line-end characters, so that runs of them fall across cuts.
    QRandomGenerator random(20240611);
    const QString alphabet = latin1("\r\r\r\n\n\tA\0\x7f\x9f\xe9");
    for (int round = 0; round < 300; ++round) {
        QString input;
        for (int i = 0, n = int(random.bounded(1, 200)); i < n; ++i)
            input += alphabet.at(random.bounded(alphabet.size()));
        QList<qsizetype> cuts;
        for (qsizetype at = 0; at < input.size(); at += random.bounded(0, 6))
            cuts << at;
        QCOMPARE(mapInPieces(input, cuts), mapWhole(input));
    }
}

QTEST_APPLESS_MAIN(tst_DisplayMapper)
#include "tst_displaymapper.moc"
