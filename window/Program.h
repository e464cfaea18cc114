// Program: what main() runs, in a function a test can run too.
//
//   runProgram(argc, argv)  the application, a clean quit on SIGTERM, SIGINT
//                           and SIGHUP, the window shown, and the event
//                           loop; returns the exit status
//
// A test passes the window's component (a device folder of its own) and a
// step to take once the window is shown.
#pragma once

#include <functional>
#include <memory>

namespace kestrow {

class MSComm;
class frmMain;

int runProgram(int argc, char* argv[],
               const std::function<std::unique_ptr<MSComm>()>& makeComm = {},
               const std::function<void(frmMain&)>& onShown = {});

} // namespace kestrow
