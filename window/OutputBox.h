// OutputBox: the output box txtData, a QPlainTextEdit the user may also edit.
//
//   appendReceived(chunk)  shows a received chunk at the end, through
//                          DisplayMapper; inserts, never re-sets the text;
//                          false when the chunk shows as nothing (the LF
//                          that completes a CR LF)
//   showEnd()              brings the caret, already at the end, into view
//   shownText()            the text as it leaves the box: what a copy of
//                          everything gives (toPlainText() holds the
//                          inner shape below)
//   keepClearAtBottom(px)  no text in a strip along the bottom edge, where
//                          the form puts a control over the box
//   DblClick()             a double-click, instead of selecting a word
//
// Inside, the text is held in a shape that is cheap to append to and to draw
// (line breaks as line separators inside long paragraphs, an endless line
// split into paragraphs at its visual line starts) and that wraps "<1B>"
// whole (a zero-width wrap point before each). That shape never leaves
// the box: a copy or a drag carries exactly the text the display rule made,
// with a line break only where the stream had one or the user typed one.
// docs/output-box.md gives the costs behind each choice.
//
// The box keeps at least the newest kCapacity characters, its wrap points
// not counted. Once it holds a quarter more, the oldest lines leave the top
// in one edit; only a line the box has held since its top (an endless one)
// loses part of itself.
#pragma once

#include "window/DisplayMapper.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>

namespace kestrow {

class OutputBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Line breaks travel as line separators inside paragraphs of about this
    // many characters: a paragraph per line would cost more than the line.
    static constexpr qsizetype kBlockChars = 1024;
    // A paragraph past this length is split where its visual lines start,
    // so an endless line still wraps as one.
    static constexpr qsizetype kMaxBlockChars = 2048;
    // A fast stream changes the box far more often than a screen shows it.
    static constexpr std::chrono::milliseconds kFrame{16};
    // 4 Mi characters: at least the last 4,000,000 shown, with room for the
    // paragraph breaks that split endless lines.
    static constexpr qsizetype kCapacity = 4 * 1024 * 1024;

    explicit OutputBox(QWidget* parent = nullptr);

    bool appendReceived(QStringView chunk);
    // Now, or with the next frame while drawing is held.
    void showEnd();

    // Exactly what the display rule made of the received text, with what
    // the user typed: internal splits and wrap points removed, line
    // separators as '\n'.
    QString shownText() const;

    // The box trims to this many characters once it holds a quarter more.
    qsizetype capacity() const { return m_capacity; }
    void setCapacity(qsizetype characters);

    // Keeps the bottom `pixels` of the box, frame included, free of text and
    // painted like the box, so the end of the text is never drawn there.
    void keepClearAtBottom(int pixels);

signals:
    void DblClick();

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Marks a paragraph whose break before it is the box's own split of a
    // line, not a line break.
    static constexpr int kContinuesLine = 1;
    // A line may wrap here and nowhere inside the "<XX>" that follows; it
    // is drawn as nothing and never leaves the box.
    static constexpr QChar kWrapPoint{u'\u200B'};

    QString textBetween(int from, int to) const;
    static qsizetype addWrapPoints(QString& shown);
    qsizetype wrapPointsBetween(int from, int to) const;
    bool packLineBreaks(QString& shown) const;
    void holdDrawingToFrameRate();
    void splitLongLastBlock();
    void trimToCapacity();
    int lineStartAtOrBefore(int position) const;
    void applyClearance();

    DisplayMapper m_mapper;
    QElapsedTimer m_sinceDrawn;
    QTimer m_nextFrame;
    bool m_endToShow = false;
    qsizetype m_capacity = kCapacity;
    // Wrap points the box holds. An edit of the user's may have taken some
    // or typed some, so after one they are counted afresh at the next trim.
    qsizetype m_wrapPoints = 0;
    bool m_wrapPointsExact = true;
    bool m_ownEdit = false;
    int m_clearBottom = 0;
};

} // namespace kestrow
