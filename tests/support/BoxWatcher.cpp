#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPushButton>

namespace kestrow::test {

BoxWatcher::BoxWatcher(QObject* parent) : QObject(parent)
{
    // Removed again by Qt when the watcher goes.
    qApp->installEventFilter(this);
}

QStringList BoxWatcher::texts() const
{
    QStringList out;
    for (const SeenBox& box : m_boxes)
        out << box.text;
    return out;
}

bool BoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box)
        return false;
    SeenBox record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.buttonCount = box->buttons().size();
    record.okOnly = record.buttonCount == 1 && box->button(QMessageBox::Ok) != nullptr;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != box && other->isVisible() && qobject_cast<const QMessageBox*>(other))
            ++record.othersUp;
    m_boxes.append(record);
    // The show comes before the box's loop runs; a click now would be lost.
    QMetaObject::invokeMethod(
        this, [this, guard = QPointer(box), index = m_boxes.size() - 1] { answer(guard, index); },
        Qt::QueuedConnection);
    return false;
}

void BoxWatcher::answer(const QPointer<QMessageBox>& box, qsizetype index)
{
    // A copy: the action may show further boxes, which m_boxes then takes.
    if (m_whileUp)
        m_whileUp(SeenBox(m_boxes.at(index)));
    if (box && box->isVisible()) {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
    emit seen();
}

} // namespace kestrow::test
