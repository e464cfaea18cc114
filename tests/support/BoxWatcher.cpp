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
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttonCount = box->buttons().size();
    seen.okOnly = seen.buttonCount == 1 && box->button(QMessageBox::Ok) != nullptr;
    m_boxes.append(seen);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

} // namespace kestrow::test
