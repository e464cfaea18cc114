#include "window/EntryBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace kestrow {

// Every change to the box's text passes here, however it came: typed,
// pasted by key, menu or middle button, dropped, or from an input method.
// It turns line breaks into blanks, and answers Invalid to a line too long,
// which makes the box keep its text and emit inputRejected.
class EntryBox::LineRule : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        if (input.contains(QLatin1Char('\r')) || input.contains(QLatin1Char('\n'))) {
            const qsizetype caret = oneLine(input.left(pos)).size();
            input = oneLine(input);
            pos = static_cast<int>(std::min(caret, input.size()));
        }
        if (input.size() <= kMaxLineLength)
            return Acceptable;
        m_refused = input;
        return Invalid;
    }

    // The line the last Invalid was about, for the notice.
    QString refused() const { return m_refused; }

private:
    mutable QString m_refused;
};

EntryBox::EntryBox(QWidget* parent) : QLineEdit(parent), m_rule(new LineRule(this))
{
    // The rule, not the box's own cut-off, bounds the line: the cut-off
    // would drop the rest of a paste without a word.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(m_rule);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_shown = text; });
    connect(this, &QLineEdit::inputRejected, this, &EntryBox::tellRefused);
}

void EntryBox::setText(const QString& text)
{
    if (oneLine(text).size() <= kMaxLineLength)
        QLineEdit::setText(text);
}

qint16 EntryBox::keyCodeOf(int qtKey)
{
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        return vbKeyReturn;
    // Printable keys keep their ASCII code; the rest carry no code a handler uses.
    return qtKey >= 0x20 && qtKey <= 0x7E ? static_cast<qint16>(qtKey) : qint16(0);
}

qint16 EntryBox::shiftStateOf(Qt::KeyboardModifiers modifiers)
{
    qint16 state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= 1;
    if (modifiers & Qt::ControlModifier)
        state |= 2;
    if (modifiers & Qt::AltModifier)
        state |= 4;
    return state;
}

QString EntryBox::oneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            line += QLatin1Char(' ');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            line += QLatin1Char(' ');
        } else {
            line += c;
        }
    }
    return line;
}

void EntryBox::keyPressEvent(QKeyEvent* event)
{
    emit KeyDown(keyCodeOf(event->key()), shiftStateOf(event->modifiers()));

    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        recall(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    m_typing = !event->matches(QKeySequence::Paste);
    QLineEdit::keyPressEvent(event);
    m_typing = false;
}

void EntryBox::lineSent()
{
    const QString line = text();
    clear();
    if (line.isEmpty())
        return;
    if (m_history.isEmpty() || m_history.constLast() != line)
        m_history.append(line);
    if (m_history.size() > kHistoryLength)
        m_history.remove(0, m_history.size() - kHistoryLength);
    m_recalled = m_history.size();
    m_draft.clear();
}

void EntryBox::recall(qsizetype step)
{
    const qsizetype to = m_recalled + step;
    if (to < 0 || to > m_history.size())
        return;
    if (m_recalled == m_history.size())
        m_draft = text();
    m_recalled = to;
    setText(to == m_history.size() ? m_draft : m_history.at(to));
}

void EntryBox::tellRefused()
{
    const QString refused = m_rule->refused();
    // What the change would have added: the part between what it left alone
    // at the start and at the end of the line.
    const qsizetype common = std::min(m_shown.size(), refused.size());
    qsizetype head = 0;
    while (head < common && m_shown.at(head) == refused.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < common - head &&
           m_shown.at(m_shown.size() - 1 - tail) == refused.at(refused.size() - 1 - tail))
        ++tail;
    const qsizetype added = refused.size() - head - tail;
    const qsizetype kept = refused.size() - added;

    QString notice;
    if (m_typing)
        notice =
            QStringLiteral("Not typed: a line holds at most %1 characters.").arg(kMaxLineLength);
    else if (kept == 0)
        notice = QStringLiteral("Not pasted: %1 characters; a line holds at most %2.")
                     .arg(added)
                     .arg(kMaxLineLength);
    else
        notice = QStringLiteral("Not pasted: %1 characters would make the line %2 long; a line "
                                "holds at most %3.")
                     .arg(added)
                     .arg(refused.size())
                     .arg(kMaxLineLength);
    QApplication::beep();
    QToolTip::showText(mapToGlobal(QPoint(0, height())), notice, this);
}

} // namespace kestrow
