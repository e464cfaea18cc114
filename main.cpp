#include "window/TerminationSignals.h"
#include "window/frmMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kestrow::quitOnTerminationSignals(app);
    kestrow::frmMain window;
    window.show();
    // The window outlives the loop, so its destructor closes an open port.
    return QApplication::exec();
}
