// The shared session getters. Defined here, not in the public header, because they call the back
// end's private Query, which only the back end's own source defines: each back end includes this
// and instantiates CSessionQueries for itself at the end of its source.
#pragma once

#include <cstring>
#include <string>

#include "backend_util.h"
#include "vchannel/session_queries.h"

// Each text getter hands the session id and info class straight to the back end's QueryText, which
// fills the string, and returns whatever that call returns.
template <typename Api>
int CSessionQueries<Api>::GetUserName(std::string& name, DWORD sessionId) {
    return Self().QueryText(sessionId, VCUserName, name);
}

template <typename Api>
int CSessionQueries<Api>::GetWinStationName(std::string& name, DWORD sessionId) {
    return Self().QueryText(sessionId, VCWinStationName, name);
}

template <typename Api>
int CSessionQueries<Api>::GetDomainName(std::string& name, DWORD sessionId) {
    return Self().QueryText(sessionId, VCDomainName, name);
}

template <typename Api>
int CSessionQueries<Api>::GetOEMId(WORD* oemId, DWORD sessionId) {
    // Unlike the other fixed-size getters, this passes 0 as Query's third argument and checks the
    // reply size itself. Any size but 2 is logged as an error, yet only a reply shorter than 2
    // bytes yields 0 and leaves oemId unwritten.
    return Self().Query(sessionId, VCOEMId, 0, [&](const char* b, DWORD n) {
        if (n != 2)
            vclogger_log(vcbackend::LogRecord<Api>(), VCLOG_ERROR,
                         "Different sizes for QuerySessionInformation(WTSOEMId)");
        if (n < 2) return 0;
        *oemId = vcbackend::ReadU16(b);
        return 1;
    });
}

template <typename Api>
int CSessionQueries<Api>::GetConnectState(int* state, DWORD sessionId) {
    // Reads the first four reply bytes through ReadU32 and casts them to int; the reply size is
    // not looked at here.
    return Self().Query(sessionId, VCConnectState, 4, [&](const char* b, DWORD) {
        *state = static_cast<int>(vcbackend::ReadU32(b));
        return 1;
    });
}

template <typename Api>
const char* CSessionQueries<Api>::GetConnectStateName(DWORD sessionId) {
    // -1 is only a starting value: on a failed query the fixed text "[UnknownStatus]" is returned
    // and ConnectStateName is not called.
    int state = -1;
    if (!GetConnectState(&state, sessionId)) return "[UnknownStatus]";
    return vcbackend::ConnectStateName(state);
}

template <typename Api>
int CSessionQueries<Api>::GetClientBuildNumber(DWORD* build, DWORD sessionId) {
    return Self().Query(sessionId, VCClientBuildNumber, 4, [&](const char* b, DWORD) {
        *build = vcbackend::ReadU32(b);
        return 1;
    });
}

template <typename Api>
int CSessionQueries<Api>::GetClientName(std::string& name, DWORD sessionId) {
    return Self().QueryText(sessionId, VCClientName, name);
}

template <typename Api>
int CSessionQueries<Api>::GetClientDirectory(std::string& directory, DWORD sessionId) {
    return Self().QueryText(sessionId, VCClientDirectory, directory);
}

template <typename Api>
int CSessionQueries<Api>::GetClientProductId(WORD* productId, DWORD sessionId) {
    // Same shape as GetClientHardwareId: 2 is passed to Query and the first two bytes are read
    // through ReadU16.
    return Self().Query(sessionId, VCClientProductId, 2, [&](const char* b, DWORD) {
        *productId = vcbackend::ReadU16(b);
        return 1;
    });
}

template <typename Api>
int CSessionQueries<Api>::GetClientHardwareId(WORD* hardwareId, DWORD sessionId) {
    return Self().Query(sessionId, VCClientHardwareId, 2, [&](const char* b, DWORD) {
        *hardwareId = vcbackend::ReadU16(b);
        return 1;
    });
}

template <typename Api>
int CSessionQueries<Api>::GetClientAddress(DWORD* address, DWORD sessionId) {
    return Self().Query(sessionId, VCClientAddress, 4, [&](const char* b, DWORD n) {
        // TakeAddress gets the log record, the raw reply and its size, and the getter returns its
        // result. The lambda copies the four bytes it is handed into address as they stand, with
        // no byte-order change here.
        return vcbackend::TakeAddress(vcbackend::LogRecord<Api>(), b, n,
                                      [&](const unsigned char* ip) { std::memcpy(address, ip, 4); });
    });
}

template <typename Api>
int CSessionQueries<Api>::GetClientAddressText(std::string& text, DWORD sessionId) {
    // Reads the same info class as GetClientAddress but stores the four bytes as text made by
    // IPv4Text.
    return Self().Query(sessionId, VCClientAddress, 4, [&](const char* b, DWORD n) {
        return vcbackend::TakeAddress(vcbackend::LogRecord<Api>(), b, n,
                                      [&](const unsigned char* ip) { text = vcbackend::IPv4Text(ip); });
    });
}
