#include "window/frmMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kestrow::frmMain window;
    window.show();
    return QApplication::exec();
}
