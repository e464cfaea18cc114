#include "window/OutputBox.h"

#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>

namespace kestrow {

OutputBox::OutputBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The box grows for hours; an undo history of every chunk would double it.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
}

void OutputBox::appendReceived(QStringView chunk)
{
    const QString shown = m_mapper.map(chunk);
    if (shown.isEmpty())
        return;

    // Split the text so that no block grows past kMaxBlockChars.
    QString capped;
    capped.reserve(shown.size() + shown.size() / kMaxBlockChars + 1);
    qsizetype run = document()->lastBlock().length() - 1;
    for (const QChar c : shown) {
        if (c == QLatin1Char('\n')) {
            run = 0;
        } else {
            if (run >= kMaxBlockChars) {
                capped += QLatin1Char('\n');
                run = 0;
            }
            ++run;
        }
        capped += c;
    }

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(capped);
}

void OutputBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DblClick();
}

} // namespace kestrow
