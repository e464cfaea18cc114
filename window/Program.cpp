#include "window/Program.h"

#include "serial/MSComm.h"
#include "window/TerminationSignals.h"
#include "window/frmMain.h"

#include <QApplication>

namespace kestrow {

int runProgram(int argc, char* argv[], const std::function<std::unique_ptr<MSComm>()>& makeComm,
               const std::function<void(frmMain&)>& onShown)
{
    QApplication app(argc, argv);
    quitOnTerminationSignals(app);
    frmMain window(makeComm ? makeComm() : nullptr);
    window.show();
    if (onShown)
        onShown(window);
    // The window outlives the loop, so its destructor closes an open port.
    return QApplication::exec();
}

} // namespace kestrow
