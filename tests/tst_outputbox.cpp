// The output box under a burst that arrives faster than it is drawn: once
// drawing resumes, the view must be at the end of everything received.

#include "window/OutputBox.h"

#include <QScrollBar>
#include <QTest>

using kestrow::OutputBox;

class tst_OutputBox : public QObject
{
    Q_OBJECT

private slots:
    void burstWithinAFrameEndsInView_data();
    void burstWithinAFrameEndsInView();
};

void tst_OutputBox::burstWithinAFrameEndsInView_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::newRow("short lines") << QStringLiteral("OK 0123456789 abcdefghij\r\n").repeated(40);
    QTest::newRow("no line break") << QStringLiteral("x").repeated(1000);
}

void tst_OutputBox::burstWithinAFrameEndsInView()
{
    QFETCH(QString, chunk);
    OutputBox box;
    box.resize(400, 200);
    box.show();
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
    // The scroll range covers the whole text: the caret, at the end, is on
    // screen, not beyond a range sized for the first chunk.
    const QRect caret = box.cursorRect();
    QVERIFY2(caret.top() >= 0 && caret.bottom() <= box.viewport()->height(),
             qPrintable(QStringLiteral("caret at y %1..%2, view %3 high")
                            .arg(caret.top())
                            .arg(caret.bottom())
                            .arg(box.viewport()->height())));
}

QTEST_MAIN(tst_OutputBox)
#include "tst_outputbox.moc"
