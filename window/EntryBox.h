// EntryBox: the entry box txtInput, a QLineEdit that reports key presses as
// KeyDown(keyCode, shift) before handling them. Return and keypad Enter both
// report keyCode 13; the modifier bits are 1 Shift, 2 Ctrl, 4 Alt.
//
// What the box shows is what goes out:
//  - a line break in pasted or dropped text (CR LF, CR or LF) becomes one
//    blank, as in a browser's one-line field;
//  - text that would make the line longer than kMaxLineLength is refused
//    whole, with a beep and a notice at the box, never cut short.
// Up and Down recall the lines sent in this run, newest first; Down past the
// newest gives back what was being typed. The window calls lineSent() once
// it has written the line, which keeps it and empties the box. The history
// is in memory only.
//
// setText() keeps the same rule without the notice, since the user did not
// bring the text in: line breaks become blanks, and a text too long is
// refused whole (the box keeps what it shows).
#pragma once

#include <QLineEdit>
#include <QStringList>

namespace kestrow {

inline constexpr qint16 vbKeyReturn = 13;

class EntryBox : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLineLength = 32767;
    // Oldest lines leave first beyond this.
    static constexpr qsizetype kHistoryLength = 1000;

    explicit EntryBox(QWidget* parent = nullptr);

    static qint16 keyCodeOf(int qtKey);
    static qint16 shiftStateOf(Qt::KeyboardModifiers modifiers);

    // The line with each CR LF, lone CR and lone LF replaced by one blank.
    static QString oneLine(const QString& text);

    // Hides QLineEdit's, which would take a text too long: call it on an
    // EntryBox.
    void setText(const QString& text);

    const QStringList& history() const { return m_history; }
    // The line shown has been sent: it joins the history and the box empties.
    void lineSent();

signals:
    void KeyDown(qint16 keyCode, qint16 shift);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class LineRule;

    void recall(qsizetype step);
    // Beeps and tells, at the box, why the rule's last refusal was not taken.
    void tellRefused();

    LineRule* m_rule;
    // The text as last shown, to tell what a refused change would have added.
    QString m_shown;
    // Set while a key's own text goes in, to tell typing from pasting.
    bool m_typing = false;
    QStringList m_history;
    // Where Up and Down stand: m_history.size() is the line being typed.
    qsizetype m_recalled = 0;
    QString m_draft;
};

} // namespace kestrow
