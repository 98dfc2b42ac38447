/*
 * Maps errno values to Winsock error codes, with several errno values sharing one code. Any errno
 * not listed becomes 10000 plus its own value.
 */
#include "platform/winsock.h"

#include <cerrno>

int WinsockError(int err) {
    switch (err) {
    case EINTR: return 10004;
    case EBADF:
    case ENOTSOCK: return 10038;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EAFNOSUPPORT: return 10047;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10000 + err;
    }
}
