// The receive buffer's connect watch, fed only what is appended, must
// answer exactly as a search of everything appended since the last flush
// would, also once ReadStack has been trimmed.

#include "buffer/ReceiveBuffer.h"

#include <QRandomGenerator>
#include <QTest>

using kestrow::ReceiveBuffer;

namespace {

const QString kReport = QStringLiteral("CONNECT");

} // namespace

class tst_ReceiveBuffer : public QObject
{
    Q_OBJECT

private slots:
    void appends_data();
    void appends();
    void splitAtEveryPosition();
    void unansweredWaitsUntilFlushed();
    void farPastSixteenBits();
    void randomAgainstWholeBuffer();
};

void tst_ReceiveBuffer::appends_data()
{
    // Each step appends to the buffer and to the watch; connectWaiting() must equal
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

void tst_ReceiveBuffer::appends()
{
    QFETCH(QStringList, steps);
    ReceiveBuffer watch;
    QString buffer;
    for (const QString& step : steps) {
        buffer += step;
        watch.append(step);
        QCOMPARE(watch.connectWaiting(), buffer.contains(kReport));
    }
}

void tst_ReceiveBuffer::splitAtEveryPosition()
{
    // Any cut of "..CONNECT.." into three chunks: found only once the last
    // letter is in.
    const QString text = QStringLiteral("abCONNECTyz");
    for (qsizetype a = 0; a <= text.size(); ++a) {
        for (qsizetype b = a; b <= text.size(); ++b) {
            ReceiveBuffer watch;
            watch.append(text.first(a));
            QCOMPARE(watch.connectWaiting(), a >= 9);
            watch.append(text.sliced(a, b - a));
            QCOMPARE(watch.connectWaiting(), b >= 9);
            watch.append(text.sliced(b));
            QVERIFY2(watch.connectWaiting(), qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
        }
    }
}

void tst_ReceiveBuffer::unansweredWaitsUntilFlushed()
{
    // Unanswered (port closed): every later call still finds it, however
    // much follows, until the owner empties the buffer.
    ReceiveBuffer watch;
    watch.append(QStringLiteral("xxCONN"));
    QVERIFY(!watch.connectWaiting());
    watch.append(QStringLiteral("ECT"));
    QVERIFY(watch.connectWaiting());
    watch.append(QString(5000, u'y'));
    QVERIFY(watch.connectWaiting());

    // Half a report before the flush must not join one after it.
    watch.flush();
    QVERIFY(!watch.connectWaiting());
    watch.append(QStringLiteral("CONN"));
    watch.flush();
    watch.append(QStringLiteral("ECT"));
    QVERIFY(!watch.connectWaiting());
    watch.append(QStringLiteral("CONNECT"));
    QVERIFY(watch.connectWaiting());
}

void tst_ReceiveBuffer::farPastSixteenBits()
{
    for (const qsizetype before :
         {qsizetype(32760), qsizetype(32767), qsizetype(40000), qsizetype(70000)}) {
        ReceiveBuffer watch;
        watch.append(QString(before, u'.'));
        watch.append(QStringLiteral("CONN"));
        QVERIFY(!watch.connectWaiting());
        watch.append(QStringLiteral("ECT"));
        QVERIFY2(watch.connectWaiting(), qPrintable(QString::number(before)));
    }
}

void tst_ReceiveBuffer::randomAgainstWholeBuffer()
{
    // Random chunks from the report's own letters, now and then a long run
    // that carries the buffer past its trim; the owner answers (flushes) or
    // not, as if the port were closed, at random. The reference is a search
    // of everything appended since the last flush.
    QRandomGenerator random(7);
    const QString letters = QStringLiteral("CONNECTxc\u20ac");
    for (int round = 0; round < 100; ++round) {
        ReceiveBuffer watch;
        QString appended; // since the last flush, never trimmed
        for (int step = 0; step < 200; ++step) {
            QString chunk;
            if (random.bounded(50) == 0) {
                chunk = QString(random.bounded(20000, 40000), u'.');
            } else {
                for (int i = 0, n = int(random.bounded(0, 9)); i < n; ++i)
                    chunk += letters.at(random.bounded(letters.size()));
            }
            appended += chunk;
            watch.append(chunk);
            const bool expected = appended.contains(kReport);
            // ReadStack: the newest of it, at least the last 32767 characters.
            const QString stack = watch.stack().StackData();
            QVERIFY(appended.endsWith(stack));
            QVERIFY(stack.size() >= qMin(appended.size(), qsizetype(32767)));
            QCOMPARE(watch.connectWaiting(), expected);
            if (expected && random.bounded(2) == 0) {
                appended.clear();
                watch.flush();
            }
        }
    }
}

QTEST_APPLESS_MAIN(tst_ReceiveBuffer)
#include "tst_receivebuffer.moc"
