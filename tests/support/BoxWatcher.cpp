#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace kestrow::test {

BoxWatcher::BoxWatcher(QObject* parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::poll);
    m_timer.start(5);
}

QStringList BoxWatcher::texts() const
{
    QStringList out;
    for (const SeenBox& box : m_boxes)
        out << box.text;
    return out;
}

void BoxWatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    SeenBox record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.buttonCount = box->buttons().size();
    record.okOnly = record.buttonCount == 1 && box->button(QMessageBox::Ok) != nullptr;
    m_boxes.append(record);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
    emit seen();
}

} // namespace kestrow::test
