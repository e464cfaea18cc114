#include "window/OutputBox.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>

// docs/output-box.md gives what each choice below saves, measured.

namespace kestrow {

OutputBox::OutputBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A line breaks at its last blank or wrap point before the edge, and at
    // the edge where it has none, so a split endless line still shows as
    // one run. Breaking anywhere could cut "<1B>" in two: Qt then breaks
    // between any two characters, and no invisible character joins two
    // characters into one.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // An undo history of every chunk would double the box's memory, and Qt
    // compacts the text of a trimmed box only while undo is off.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    // The strip kept clear at the bottom looks like the rest of the box.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    // Counting every wrap point in the box at each trim took a fifth of the
    // time of a stream of random bytes. Only an edit that is not the box's
    // own can make the running count wrong.
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_ownEdit)
            m_wrapPointsExact = false;
    });

    m_nextFrame.setSingleShot(true);
    connect(&m_nextFrame, &QTimer::timeout, this, [this] {
        m_sinceDrawn.start();
        setCenterOnScroll(false); // sizes the scroll bar to the last screen, once
        if (m_endToShow) {
            m_endToShow = false;
            ensureCursorVisible();
        }
        setUpdatesEnabled(true); // draws the whole box once
    });
}

void OutputBox::setCapacity(qsizetype characters)
{
    m_capacity = std::max<qsizetype>(characters, 1);
}

bool OutputBox::appendReceived(QStringView chunk)
{
    QString shown = m_mapper.map(chunk);
    if (shown.isEmpty())
        return false;
    const QScopedValueRollback ownEdit(m_ownEdit, true);
    m_wrapPoints += addWrapPoints(shown);
    const bool newParagraph = packLineBreaks(shown);

    holdDrawingToFrameRate();
    // Qt measures a grown paragraph before laying it out again, and without
    // a layout the measuring lays it out too.
    if (!newParagraph)
        document()->documentLayout()->blockBoundingRect(document()->lastBlock());
    QTextCursor end(document());
    // Outside an edit block the cursor lays out its paragraph to find its x.
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
    end.endEditBlock();
    // An endless line would be one paragraph laid out again on every chunk:
    // quadratic.
    if (document()->lastBlock().length() - 1 > kMaxBlockChars)
        splitLongLastBlock();
    trimToCapacity();
    return true;
}

qsizetype OutputBox::addWrapPoints(QString& shown)
{
    // Before every "<XX>": it has no break inside, so a line that reaches
    // into one breaks before it. Received text that reads "<1B>" wraps the
    // same, as it looks the same. A lone '<' gets none: random text has one
    // every hundred bytes, and each wrap point costs layout time.
    const auto isHex = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); };
    const QChar* in = shown.constData();
    const qsizetype size = shown.size();
    QString spaced; // built only once a tag turns up
    QChar* out = nullptr;
    qsizetype from = 0;
    qsizetype added = 0;
    for (qsizetype at = shown.indexOf(u'<'); at >= 0 && at + 3 < size;
         at = shown.indexOf(u'<', at + 1)) {
        if (!isHex(in[at + 1]) || !isHex(in[at + 2]) || in[at + 3] != u'>')
            continue;
        // A tag is four characters, so a quarter more always has room. Hex
        // can come every four characters, too many for appends to be cheap.
        if (added++ == 0) {
            spaced = QString(size + size / 4, Qt::Uninitialized);
            out = spaced.data();
        }
        out = std::copy(in + from, in + at, out);
        *out++ = kWrapPoint;
        from = at;
    }
    if (added == 0)
        return 0;
    out = std::copy(in + from, in + size, out);
    spaced.truncate(out - spaced.constData());
    shown = std::move(spaced);
    return added;
}

qsizetype OutputBox::wrapPointsBetween(int from, int to) const
{
    qsizetype count = 0;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (end > start)
            count += QStringView(block.text()).mid(start, end - start).count(kWrapPoint);
    }
    return count;
}

bool OutputBox::packLineBreaks(QString& shown) const
{
    // A paragraph per line costs more, in time and memory, than the line.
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
    return newParagraph;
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
    if (m_nextFrame.isActive())
        return;
    if (!m_sinceDrawn.isValid() || m_sinceDrawn.elapsed() >= kFrame.count()) {
        m_sinceDrawn.start();
        return;
    }
    // Until the next frame the box keeps showing the last one drawn: a
    // screen shows no more, and each paint costs more than the chunk.
    setUpdatesEnabled(false);
    // Meanwhile the scroll bar is sized by line count alone; otherwise Qt
    // lays out the last screen for every new paragraph. Nothing is drawn
    // until it is undone.
    setCenterOnScroll(true);
    m_nextFrame.start(kFrame - std::chrono::milliseconds(m_sinceDrawn.elapsed()));
}

void OutputBox::splitLongLastBlock()
{
    const QTextBlock block = document()->lastBlock();
    // Lays the paragraph out at the box's width, if it is not yet.
    document()->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2)
        return;

    // Split where visual lines start, so the pieces still wrap as one line:
    // at the last one, and about every kMaxBlockChars before it.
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

    const int firstPiece = block.position();
    QTextCursor at(document());
    at.beginEditBlock();
    for (const int split : std::as_const(splits)) { // from the end, so positions hold
        const int position = firstPiece + split;
        at.setPosition(position);
        // A visual line that starts after a line separator starts a line of
        // the stream: a paragraph break takes the separator's place.
        const bool lineStart = document()->characterAt(position - 1) == QChar::LineSeparator;
        if (lineStart)
            at.deletePreviousChar();
        at.insertBlock();
        // The new paragraph is the part after the split; the part before
        // keeps its own mark.
        at.block().setUserState(lineStart ? -1 : kContinuesLine);
    }
    // Qt drops the layouts of the paragraphs an edit touches, so the pieces
    // keep no line tables.
    at.endEditBlock();
}

void OutputBox::trimToCapacity()
{
    // Bounds the box's memory. Qt copies the text that stays once per trim,
    // so the slice keeps that copy at a few characters per character
    // removed.
    const int held = document()->characterCount() - 1;
    const qsizetype limit = m_capacity + m_capacity / 4;
    // The wrap points take room but show nothing, so they are not counted.
    // An emptied box holds none.
    m_wrapPoints = std::min<qsizetype>(m_wrapPoints, held);
    if (held - m_wrapPoints <= limit)
        return;
    if (!m_wrapPointsExact) {
        m_wrapPoints = wrapPointsBetween(0, held);
        m_wrapPointsExact = true;
        if (held - m_wrapPoints <= limit)
            return;
    }
    const int cut = lineStartAtOrBefore(int(held - m_capacity - m_wrapPoints));
    if (cut <= 0)
        return;
    if (m_wrapPoints > 0)
        m_wrapPoints -= wrapPointsBetween(0, cut);

    // The lines in view stay in view; the scroll bar counts lines from the
    // top, which the cut moves.
    QScrollBar* bar = verticalScrollBar();
    const QTextBlock top = firstVisibleBlock();
    const int topLineInBlock = top.isValid() ? bar->value() - top.firstLineNumber() : 0;
    const bool topStays = top.isValid() && top.position() >= cut;

    QTextCursor from(document());
    from.setPosition(cut, QTextCursor::KeepAnchor);
    from.removeSelectedText();
    document()->firstBlock().setUserState(-1);

    if (topStays)
        bar->setValue(top.firstLineNumber() + topLineInBlock);
}

int OutputBox::lineStartAtOrBefore(int position) const
{
    // Looks back only through text that a cut at `position` would remove
    // anyway, so the search costs what the trim removes.
    QTextBlock block = document()->findBlock(position);
    int within = position - block.position();
    for (;;) {
        if (within > 0) {
            const qsizetype separator = block.text().lastIndexOf(QChar::LineSeparator, within - 1);
            if (separator >= 0)
                return block.position() + int(separator) + 1;
        }
        // The line the box has held since its top runs past `position`, so
        // it is longer than a quarter of the capacity: an endless stream
        // must leave too, so it is cut inside.
        if (block.position() == 0)
            return position;
        if (block.userState() != kContinuesLine)
            return block.position();
        block = block.previous();
        within = block.length() - 1;
    }
}

QString OutputBox::shownText() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QString OutputBox::textBetween(int from, int to) const
{
    QString out;
    out.reserve(to - from);
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        // The break before this paragraph is part of the range.
        if (block.position() > from && block.userState() != kContinuesLine)
            out += QLatin1Char('\n');
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (end > start)
            out += QStringView(block.text()).mid(start, end - start);
    }
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    out.remove(kWrapPoint);
    return out;
}

QMimeData* OutputBox::createMimeDataFromSelection() const
{
    // Plain text only: the rich-text form would carry the inner paragraphs.
    const QTextCursor selection = textCursor();
    auto* mime = new QMimeData;
    mime->setText(textBetween(selection.selectionStart(), selection.selectionEnd()));
    return mime;
}

void OutputBox::keepClearAtBottom(int pixels)
{
    m_clearBottom = std::max(pixels, 0);
    applyClearance();
}

void OutputBox::applyClearance()
{
    // The frame already keeps its own width clear.
    const int frameBelow = height() - 1 - contentsRect().bottom();
    const int margin = std::clamp(m_clearBottom - frameBelow, 0, contentsRect().height());
    if (viewportMargins().bottom() != margin)
        setViewportMargins(0, 0, 0, margin);
}

void OutputBox::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    applyClearance();
}

void OutputBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DblClick();
}

} // namespace kestrow
