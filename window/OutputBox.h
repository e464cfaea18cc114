// OutputBox: the output box txtData, a QPlainTextEdit the user may also edit.
//
//   appendReceived(chunk)  shows a received chunk at the end, through
//                          DisplayMapper; inserts, never re-sets the text
//   DblClick()             a double-click, instead of selecting a word
//
// How the text is held, for cost: a paragraph (QTextBlock) per received line
// costs a few hundred bytes and several microseconds, more than the line
// itself. Line breaks are therefore kept as line separators (U+2028) inside
// paragraphs of about kBlockChars characters; they show, and read back
// through toPlainText(), exactly as paragraph breaks do.
//
// A stream with no line break (a data call) would be one ever-growing
// paragraph that Qt lays out again on every append, which is quadratic. A
// paragraph past kMaxBlockChars is split where visual lines start, so it
// still looks like one line wrapping at the box's edge; toPlainText() shows a
// line break there that the stream did not have.
//
// Lines wrap at the box's right edge, not at word boundaries (see the
// constructor), and a fast stream is drawn at most once per frame.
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
    // Each paragraph costs its bookkeeping in memory, so they are long; a
    // line stream's paragraphs (kBlockChars and the line that passes it)
    // stay under kMaxBlockChars, so only a line longer than that is split.
    static constexpr qsizetype kBlockChars = 1024;
    static constexpr qsizetype kMaxBlockChars = 2048;
    // A fast stream changes the box far more often than a screen shows it;
    // it is drawn at most once per frame.
    static constexpr std::chrono::milliseconds kFrame{16};

    explicit OutputBox(QWidget* parent = nullptr);

    void appendReceived(QStringView chunk);
    // Brings the caret, already at the end, into view: now, or with the
    // next frame while drawing is held.
    void showEnd();

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void splitLongLastBlock();
    void holdDrawingToFrameRate();

    DisplayMapper m_mapper;
    QElapsedTimer m_sinceDrawn;
    QTimer m_nextFrame;
    bool m_endToShow = false;
};

} // namespace kestrow
