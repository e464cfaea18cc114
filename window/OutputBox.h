// OutputBox: the output box txtData, a QPlainTextEdit the user may also edit.
//
//   appendReceived(chunk)  shows a received chunk at the end, through
//                          DisplayMapper; inserts, never re-sets the text
//   DblClick()             a double-click, instead of selecting a word
//
// A line with no break (a data call) would be one ever-growing block that Qt
// lays out again on every append, which is quadratic. A block is therefore
// ended after kMaxBlockChars characters; the box wraps lines at its edge, so
// the extra break shows as one short visual line in a long stream.
#pragma once

#include "window/DisplayMapper.h"

#include <QPlainTextEdit>

namespace kestrow {

class OutputBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBlockChars = 1024;

    explicit OutputBox(QWidget* parent = nullptr);

    void appendReceived(QStringView chunk);

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    DisplayMapper m_mapper;
};

} // namespace kestrow
