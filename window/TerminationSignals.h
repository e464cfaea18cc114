// TerminationSignals: SIGTERM, SIGINT and SIGHUP as a clean quit.
//
//   quitOnTerminationSignals(app)  from now on, any of the three makes the
//                                  event loops return with 128 + the signal's
//                                  number, so main() returns and the window's
//                                  destructor closes the port
//
// A logout sends SIGHUP and a desktop's shutdown SIGTERM; the default action
// would end the process on the spot and leave the port's lock file behind.
// The handler only writes the number into a socket pair; the event loop
// reads it on the window's thread, where quitting is safe.
#pragma once

class QCoreApplication;

namespace kestrow {

void quitOnTerminationSignals(QCoreApplication& app);

} // namespace kestrow
