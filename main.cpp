/*
 * Passes the command line to kestrow::runProgram and exits with its result.
 */
#include "window/Program.h"

int main(int argc, char* argv[])
{
    return kestrow::runProgram(argc, argv);
}
