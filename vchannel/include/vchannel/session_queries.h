// The session-information getters the channel back ends have in common. Each back end runs the
// query its own way (its library, its checks, its log record) through its private Query and
// QueryText; the answers are read here, once, for all of them.
#pragma once

#include <string>

#include "platform/wintypes.h"

template <typename Api>
class CSessionQueries {
public:
    int GetUserName(std::string& name, DWORD sessionId);
    int GetWinStationName(std::string& name, DWORD sessionId);
    int GetConnectState(int* state, DWORD sessionId);
    const char* GetConnectStateName(DWORD sessionId);
    int GetClientBuildNumber(DWORD* build, DWORD sessionId);
    int GetClientName(std::string& name, DWORD sessionId);
    int GetClientDirectory(std::string& directory, DWORD sessionId);
    int GetClientProductId(WORD* productId, DWORD sessionId);
    int GetClientHardwareId(WORD* hardwareId, DWORD sessionId);
    int GetClientAddress(DWORD* address, DWORD sessionId);
    int GetClientAddressText(std::string& text, DWORD sessionId);

protected:
    CSessionQueries() = default;
    ~CSessionQueries() = default;

    // Only some libraries answer these: a back end that has them makes them public with `using`.
    int GetOEMId(WORD* oemId, DWORD sessionId);
    int GetDomainName(std::string& name, DWORD sessionId);

private:
    Api& Self() { return static_cast<Api&>(*this); }
};
