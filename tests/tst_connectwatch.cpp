// The connect watch must answer exactly as a search of the whole buffer
// would, while looking only at what is new.

#include "window/ConnectWatch.h"

#include <QRandomGenerator>
#include <QTest>

using kestrow::ConnectWatch;

namespace {

const QString kReport = QStringLiteral("CONNECT");

} // namespace

class tst_ConnectWatch : public QObject
{
    Q_OBJECT

private slots:
    void appends_data();
    void appends();
    void unansweredStaysFound();
    void shrinkingText();
    void farPastSixteenBits();
    void randomAgainstWholeSearch();
};

void tst_ConnectWatch::appends_data()
{
    // Each step appends to the buffer and asks the watch; found() must equal
    // contains() after every step. Nothing is answered here.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("split 4+3") << QStringList{QStringLiteral("CONN"), QStringLiteral("ECT")};
    QTest::newRow("one letter at a time") << QStringList{
        QStringLiteral("C"), QStringLiteral("O"), QStringLiteral("N"), QStringLiteral("N"),
        QStringLiteral("E"), QStringLiteral("C"), QStringLiteral("T")};
    QTest::newRow("split with empty reads") << QStringList{
        QStringLiteral("xxCONNE"), QStringLiteral(""), QStringLiteral(""), QStringLiteral("CT")};
    QTest::newRow("two in one chunk") << QStringList{QStringLiteral("CONNECT CONNECT")};
    QTest::newRow("lower case") << QStringList{QStringLiteral("connect"), QStringLiteral("Connect"),
                                               QStringLiteral("CONNECt")};
    QTest::newRow("inside a word")
        << QStringList{QStringLiteral("DIS"), QStringLiteral("CONNECTED")};
    QTest::newRow("false start") << QStringList{QStringLiteral("CONNEC"), QStringLiteral("CONNEC"),
                                                QStringLiteral("T")};
    QTest::newRow("near miss then hit") << QStringList{
        QStringLiteral("CONNEXT"), QStringLiteral("ONNECT"), QStringLiteral("CONNECT")};
}

void tst_ConnectWatch::appends()
{
    QFETCH(QStringList, steps);
    ConnectWatch watch;
    QString buffer;
    for (const QString& step : steps) {
        buffer += step;
        QCOMPARE(watch.found(buffer), buffer.contains(kReport));
    }
}

void tst_ConnectWatch::unansweredStaysFound()
{
    // A report that could not be answered (port closed) must be found by
    // every later call until the owner empties the buffer.
    ConnectWatch watch;
    QString buffer = QStringLiteral("xxCONN");
    QVERIFY(!watch.found(buffer));
    buffer += QStringLiteral("ECT");
    for (int call = 0; call < 3; ++call)
        QVERIFY(watch.found(buffer));
    buffer += QString(5000, u'y');
    QVERIFY(watch.found(buffer));

    buffer.clear();
    watch.reset();
    QVERIFY(!watch.found(buffer));
    buffer = QStringLiteral("CONNECT");
    QVERIFY(watch.found(buffer));
}

void tst_ConnectWatch::shrinkingText()
{
    ConnectWatch watch;
    QVERIFY(!watch.found(QStringLiteral("abcdefghijkl")));
    // Emptied behind the watch's back and refilled, shorter than before.
    QVERIFY(watch.found(QStringLiteral("CONNECT")));
    QVERIFY(!watch.found(QStringLiteral("abc")));
}

void tst_ConnectWatch::farPastSixteenBits()
{
    for (const qsizetype before :
         {qsizetype(32760), qsizetype(32767), qsizetype(40000), qsizetype(70000)}) {
        ConnectWatch watch;
        QString buffer(before, u'.');
        QVERIFY(!watch.found(buffer));
        buffer += QStringLiteral("CONN");
        QVERIFY(!watch.found(buffer));
        buffer += QStringLiteral("ECT");
        QVERIFY2(watch.found(buffer), qPrintable(QString::number(before)));
    }
}

void tst_ConnectWatch::randomAgainstWholeSearch()
{
    // Short appends from the report's own letters, with the owner answering
    // or not (as if the port were closed) at random.
    QRandomGenerator random(7);
    const QString letters = QStringLiteral("CONNECTxc");
    for (int round = 0; round < 200; ++round) {
        ConnectWatch watch;
        QString buffer;
        for (int step = 0; step < 200; ++step) {
            for (int i = 0, n = int(random.bounded(0, 9)); i < n; ++i)
                buffer += letters.at(random.bounded(letters.size()));
            const bool expected = buffer.contains(kReport);
            QCOMPARE(watch.found(buffer), expected);
            if (expected && random.bounded(2) == 0) {
                buffer.clear();
                watch.reset();
            }
        }
    }
}

QTEST_APPLESS_MAIN(tst_ConnectWatch)
#include "tst_connectwatch.moc"
