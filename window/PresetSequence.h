// The modem preset sequence: sent in this order, each line followed by one CR
// and a 100 ms pause, without reading any answer.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace kestrow {

inline constexpr std::array<std::string_view, 22> kPresetCommands{
    "ATE1",         // command echo on
    "AT&F",         // factory configuration
    "ATQ0",         // result codes sent
    "ATV1",         // verbose result codes
    "AT+CR=0",      // service reporting off
    "AT+CRC=0",     // extended incoming-call reports off
    "AT+CMEE=1",    // numeric mobile-termination errors
    "AT+CBST=7,0,1", // 9600 bit/s V.32, asynchronous, non-transparent
    "AT+SPEAKER=1",
    "AT+VGR=160",
    "AT+VGT=192",
    "AT&C1",        // DCD follows the connection
    "AT&D0",        // modem ignores DTR
    "AT&S1",
    "AT%C0",
    "AT+ICF=3,4",   // 8 data bits, no parity, 1 stop bit
    "AT+IFC=2,2",   // RTS/CTS flow control
    "AT+CGSMS=3",   // SMS over circuit-switched, packet as fallback
    "AT+WGPRS=0,1",
    "ATE0",         // command echo off
    "AT&W",
    "AT+CFUN=1",    // full functionality
};

inline constexpr std::chrono::milliseconds kPresetPause{100};

} // namespace kestrow
