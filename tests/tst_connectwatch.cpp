// The connect watch, fed only what is appended, must answer exactly as a
// search of the whole receive buffer would.

#include "buffer/ConnectWatch.h"
#include "buffer/myStackR.h"

#include <QRandomGenerator>
#include <QTest>

using kestrow::ConnectWatch;
using kestrow::myStackR;

namespace {

const QString kReport = QStringLiteral("CONNECT");

} // namespace

class tst_ConnectWatch : public QObject
{
    Q_OBJECT

private slots:
    void appends_data();
    void appends();
    void splitAtEveryPosition();
    void unansweredStaysFoundUntilReset();
    void farPastSixteenBits();
    void randomAgainstWholeBuffer();
};

void tst_ConnectWatch::appends_data()
{
    // Each step appends to the buffer and to the watch; found() must equal
    // contains() after every step. Nothing is answered here.
    QTest::addColumn<QStringList>("steps");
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
    // Short chunks that each push part of a started report out of a too
    // short memory of what came before.
    QTest::newRow("report over short chunks")
        << QStringList{QStringLiteral("xC"), QStringLiteral("ON"), QStringLiteral("N"),
                       QStringLiteral("EC"), QStringLiteral("T")};
    QTest::newRow("wide characters around")
        << QStringList{QStringLiteral("\u20acCONN"), QStringLiteral("ECT\u20ac")};
}

void tst_ConnectWatch::appends()
{
    QFETCH(QStringList, steps);
    ConnectWatch watch;
    QString buffer;
    for (const QString& step : steps) {
        buffer += step;
        watch.append(step);
        QCOMPARE(watch.found(), buffer.contains(kReport));
    }
}

void tst_ConnectWatch::splitAtEveryPosition()
{
    // Any cut of "..CONNECT.." into three chunks: found only once the last
    // letter is in.
    const QString text = QStringLiteral("abCONNECTyz");
    for (qsizetype a = 0; a <= text.size(); ++a) {
        for (qsizetype b = a; b <= text.size(); ++b) {
            ConnectWatch watch;
            const QStringView all(text);
            watch.append(all.first(a));
            QCOMPARE(watch.found(), a >= 9);
            watch.append(all.sliced(a, b - a));
            QCOMPARE(watch.found(), b >= 9);
            watch.append(all.sliced(b));
            QVERIFY2(watch.found(), qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
        }
    }
}

void tst_ConnectWatch::unansweredStaysFoundUntilReset()
{
    // Unanswered (port closed): every later call still finds it, however
    // much follows, until the owner empties the buffer.
    ConnectWatch watch;
    watch.append(QStringLiteral("xxCONN"));
    QVERIFY(!watch.found());
    watch.append(QStringLiteral("ECT"));
    QVERIFY(watch.found());
    watch.append(QString(5000, u'y'));
    QVERIFY(watch.found());

    // Half a report before the reset must not join one after it.
    watch.reset();
    QVERIFY(!watch.found());
    watch.append(QStringLiteral("CONN"));
    watch.reset();
    watch.append(QStringLiteral("ECT"));
    QVERIFY(!watch.found());
    watch.append(QStringLiteral("CONNECT"));
    QVERIFY(watch.found());
}

void tst_ConnectWatch::farPastSixteenBits()
{
    for (const qsizetype before :
         {qsizetype(32760), qsizetype(32767), qsizetype(40000), qsizetype(70000)}) {
        ConnectWatch watch;
        watch.append(QString(before, u'.'));
        watch.append(QStringLiteral("CONN"));
        QVERIFY(!watch.found());
        watch.append(QStringLiteral("ECT"));
        QVERIFY2(watch.found(), qPrintable(QString::number(before)));
    }
}

void tst_ConnectWatch::randomAgainstWholeBuffer()
{
    // Random chunks from the report's own letters, now and then a long run
    // that carries the buffer past 32767; the owner answers (empties the
    // buffer) or not, as if the port were closed, at random. The reference
    // is a search of the whole buffer the window keeps.
    QRandomGenerator random(7);
    const QString letters = QStringLiteral("CONNECTxc\u20ac");
    for (int round = 0; round < 100; ++round) {
        ConnectWatch watch;
        myStackR stack;
        for (int step = 0; step < 200; ++step) {
            QString chunk;
            if (random.bounded(50) == 0) {
                chunk = QString(random.bounded(20000, 40000), u'.');
            } else {
                for (int i = 0, n = int(random.bounded(0, 9)); i < n; ++i)
                    chunk += letters.at(random.bounded(letters.size()));
            }
            stack.Append(chunk);
            watch.append(chunk);
            const bool expected = stack.FindString(kReport) > 0;
            QCOMPARE(watch.found(), expected);
            if (expected && random.bounded(2) == 0) {
                stack.Flush();
                watch.reset();
            }
        }
    }
}

QTEST_APPLESS_MAIN(tst_ConnectWatch)
#include "tst_connectwatch.moc"
