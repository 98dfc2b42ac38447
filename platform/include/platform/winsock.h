// Socket address types under the names the program uses. The layouts are the system's own:
// the family word first, the port in network byte order, IPv4 addresses in 16 bytes and IPv6
// addresses in 28, as the program's address records expect.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wintypes.h"

using SOCKADDR = sockaddr;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using SOCKADDR_IN6 = sockaddr_in6;
using SOCKADDR_STORAGE = sockaddr_storage;
using IN_ADDR = in_addr;
using IN6_ADDR = in6_addr;
using ADDRINFOA = addrinfo;
using PADDRINFOA = addrinfo*;
using ADDRESS_FAMILY = USHORT;
using UINT8 = uint8_t;

static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28 && sizeof(IN6_ADDR) == 16);
static_assert(offsetof(SOCKADDR_IN, sin_port) == 2 && offsetof(SOCKADDR_IN, sin_addr) == 4);
static_assert(offsetof(SOCKADDR_IN6, sin6_flowinfo) == 4 && offsetof(SOCKADDR_IN6, sin6_addr) == 8);

// The Winsock code (WSAE...) of an errno value from a socket call, as a user of the Windows
// program would look it up; an errno without a Winsock namesake gives 10000 + errno.
int WinsockError(int err);
