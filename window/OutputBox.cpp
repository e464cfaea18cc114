#include "window/OutputBox.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace kestrow {

OutputBox::OutputBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap at the right edge, not at the last blank before it. With
    // word wrap a growing last line gets narrower when its last word moves
    // down, and Qt then measures every paragraph of the box again, on every
    // chunk. With wrapping at the edge, appending never narrows a line.
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The box grows for hours; an undo history of every chunk would double it.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);

    m_nextFrame.setSingleShot(true);
    connect(&m_nextFrame, &QTimer::timeout, this, [this] {
        m_sinceDrawn.start();
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        layout->blockSignals(false);
        // What was held back, once: the scroll bars lay out the last screen.
        emit layout->documentSizeChanged(layout->documentSize());
        if (m_endToShow) {
            m_endToShow = false;
            ensureCursorVisible();
        }
        setUpdatesEnabled(true); // draws the whole box once
    });
}

void OutputBox::appendReceived(QStringView chunk)
{
    QString shown = m_mapper.map(chunk);
    if (shown.isEmpty())
        return;

    qsizetype inBlock = document()->lastBlock().length() - 1;
    bool newParagraph = false;
    for (QChar& c : shown) {
        if (c != QLatin1Char('\n')) {
            ++inBlock;
        } else if (inBlock >= kBlockChars) {
            inBlock = 0;
            newParagraph = true;
        } else {
            c = QChar::LineSeparator;
            ++inBlock;
        }
    }

    holdDrawingToFrameRate();
    // Text that stays inside the last paragraph makes Qt measure that
    // paragraph's old size, then lay it out anew; without a layout, the
    // measuring lays out the whole grown paragraph too, and a data call's
    // every byte would be shaped twice. Laying out the old, short paragraph
    // first is cheaper.
    if (!newParagraph)
        document()->documentLayout()->blockBoundingRect(document()->lastBlock());
    QTextCursor end(document());
    // Inside an edit block a cursor does not lay out its line to find its x.
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
    end.endEditBlock();
    if (document()->lastBlock().length() - 1 > kMaxBlockChars)
        splitLongLastBlock();
}

void OutputBox::showEnd()
{
    // Laying out the end for each chunk of a fast stream costs more than
    // the chunk; nobody sees the views between two frames.
    if (m_nextFrame.isActive()) {
        m_endToShow = true;
        return;
    }
    ensureCursorVisible();
}

void OutputBox::holdDrawingToFrameRate()
{
    if (!m_sinceDrawn.isValid() || m_sinceDrawn.elapsed() >= kFrame.count()) {
        m_sinceDrawn.start();
        return;
    }
    if (m_nextFrame.isActive())
        return;
    // Until the next frame the box keeps showing the last one drawn.
    setUpdatesEnabled(false);
    // Each new paragraph makes the layout report a new document size, and
    // the box then lays out the last screenful of paragraphs to size its
    // scroll bar: for a chunk of short lines that is a third of the chunk,
    // shaped only to be thrown away by the next one. The repaint at the
    // next frame stands in for the updates held back here.
    document()->documentLayout()->blockSignals(true);
    m_nextFrame.start(kFrame - std::chrono::milliseconds(m_sinceDrawn.elapsed()));
}

void OutputBox::splitLongLastBlock()
{
    const QTextBlock last = document()->lastBlock();
    // Lays the paragraph out at the box's width, if it is not yet.
    document()->documentLayout()->blockBoundingRect(last);
    const QTextLayout* layout = last.layout();
    if (!layout || layout->lineCount() < 2)
        return;

    // Split where visual lines start: at the last one, and about every
    // kMaxBlockChars before it, since Qt lays out whole paragraphs to fill the
    // view's last screen.
    QList<int> splits;
    int pieceEnd = layout->lineAt(layout->lineCount() - 1).textStart();
    splits << pieceEnd;
    for (int i = layout->lineCount() - 2; i > 0; --i) {
        const int start = layout->lineAt(i).textStart();
        if (pieceEnd - start >= kMaxBlockChars) {
            splits << start;
            pieceEnd = start;
        }
    }

    const int firstPiece = last.position();
    QTextCursor at(document());
    at.beginEditBlock();
    for (const int split : std::as_const(splits)) { // from the end, so positions hold
        const int position = last.position() + split;
        at.setPosition(position);
        // A visual line that starts after a line separator is already a new
        // line; a paragraph break beside it would add an empty one.
        if (document()->characterAt(position - 1) == QChar::LineSeparator)
            at.deletePreviousChar();
        at.insertBlock();
    }
    at.endEditBlock();

    // The pieces before the new last paragraph keep the line table that
    // found the splits; with an endless stream those tables would grow with
    // the text. Qt lays a paragraph out again if it is ever scrolled to.
    for (QTextBlock piece = document()->lastBlock().previous();
         piece.isValid() && piece.position() >= firstPiece; piece = piece.previous())
        piece.clearLayout();
}

void OutputBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DblClick();
}

} // namespace kestrow
