// The modem preset sequence: sent in this order, each line followed by one CR
// and a 100 ms pause, without reading any answer. The modem is expected to
// keep up at that pace; its echoes and result codes are only shown, never
// examined, so a rejected line does not stop or slow the run.
//
// Lines that no standard defines are vendor commands of the modems this tool
// is used with; they are sent as they are.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace kestrow {

inline constexpr std::array<std::string_view, 22> kPresetCommands{
    "ATE1",          // command echo on
    "AT&F",          // factory configuration
    "ATQ0",          // result codes sent
    "ATV1",          // verbose result codes
    "AT+CR=0",       // service reporting off
    "AT+CRC=0",      // extended incoming-call reports off
    "AT+CMEE=1",     // numeric mobile-termination errors
    "AT+CBST=7,0,1", // 9600 bit/s V.32, asynchronous, non-transparent
    "AT+SPEAKER=1",  // vendor command
    "AT+VGR=160",    // vendor command
    "AT+VGT=192",    // vendor command
    "AT&C1",         // DCD follows the connection
    "AT&D0",         // modem ignores DTR
    "AT&S1",         // vendor command
    "AT%C0",         // vendor command
    "AT+ICF=3,4",    // 8N1: the framing the port is opened with
    "AT+IFC=2,2",    // RTS/CTS: the handshaking the port is opened with
    "AT+CGSMS=3",    // SMS over circuit-switched, packet as fallback
    "AT+WGPRS=0,1",  // vendor command
    "ATE0",          // command echo off
    "AT&W",          // vendor command
    "AT+CFUN=1",     // full functionality
};

inline constexpr std::chrono::milliseconds kPresetPause{100};

} // namespace kestrow
