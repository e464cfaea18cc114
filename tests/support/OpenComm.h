// The serial component opened as the port button opens it, and a failure
// caught where a test wants to look at it.
#pragma once

#include "serial/MSComm.h"

#include <optional>

namespace kestrow::test {

inline void openAt(MSComm& comm, qint16 port,
                   const QString& settings = QStringLiteral("9600,N,8,1"))
{
    comm.setCommPort(port);
    comm.setHandshaking(2);
    comm.setSettings(settings);
    comm.setRThreshold(1);
    comm.setInputLen(0);
    comm.setPortOpen(true);
}

// Runs body, which should throw a CommError, and hands the error back.
template <typename Body> std::optional<CommError> failureOf(Body&& body)
{
    try {
        body();
    } catch (const CommError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace kestrow::test
