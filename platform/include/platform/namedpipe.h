// Local named pipes ("\\.\pipe\NAME") in message mode, over AF_UNIX SOCK_SEQPACKET sockets: one
// socket message per pipe message, so message boundaries hold as in PIPE_TYPE_MESSAGE.
//
// Where: the socket of pipe NAME is $XDG_RUNTIME_DIR/lumidex/pipe/NAME, or
// /tmp/lumidex-<uid>/pipe/NAME without a runtime folder. $XDG_RUNTIME_DIR is reached by the walk
// as a folder of the program's own files (FolderUse::Own) and is never made; "lumidex" and "pipe"
// are made in it, through the held folder, mode 0700, and must be folders of the current user with
// no group or other access. A runtime folder that fails any of this (a link of another user's on
// the way, a folder of another user's, a loosened mode, a link in place of "lumidex") is passed
// over for /tmp/lumidex-<uid>, said once on standard error ("runtime folder '...' passed over:
// ..."), and is neither repaired nor written in. When the fallback fails too, the calls fail with
// ERROR_ACCESS_DENIED and NamedPipeFolderRefusal tells why. Sockets, locks and staged names are
// reached through the held pipe folder, never by path again; a socket is bound and connected by
// the name "/proc/self/fd/N/NAME" of the held folder, so the folder's depth does not count
// against a socket address's length. The socket is mode 0600.
//
// Who: a pipe serves its owning user only, whatever security descriptor the caller passes (the
// descriptor is accepted and not interpreted). Each end checks the other's user with
// SO_PEERCRED: ConnectNamedPipe turns away a client of another user (its connection is closed,
// the refusal goes to the handler set with SetPipeRefusalHandler, and the call goes on waiting
// for the next client), and a client's CreateFileA refuses a pipe served by another user with
// ERROR_ACCESS_DENIED.
//
// Instances: one instance of a name exists at a time, in any process of the user; a second
// CreateNamedPipeA of the same name fails with ERROR_PIPE_BUSY until the first is closed. An
// instance accepts one client: from its connection until DisconnectNamedPipe, further clients'
// CreateFileA fail with ERROR_PIPE_BUSY (wait with WaitNamedPipeA), and with ERROR_FILE_NOT_FOUND
// when no instance of the name exists. Two clients that connect in the same moment, before the
// instance takes either, both get through CreateFileA; the one not taken then finds its
// connection ended (ERROR_BROKEN_PIPE) and may connect again.
//
// Threads: the calls of one instance are made by one thread at a time, except CancelIoEx and
// CloseHandle, which may come from any thread. A cancel makes the call that waits on the handle
// (ConnectNamedPipe, ReadFile, or a WriteFile waiting for room) fail with
// ERROR_OPERATION_ABORTED. A cancel that finds no call waiting is kept and ends the next one that
// would wait, so that a stop request never falls between a thread's look at its stop flag and
// its next wait. Closing a handle cancels the calls waiting on it as well.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wintypes.h"

// Open modes.
constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;

// Pipe modes: only message type, message read mode and blocking calls are offered.
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_NOWAIT = 0x00000001;
constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x00000008;  // accepted: every client is local
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

// WaitNamedPipeA time-outs.
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

// `maxInstances` 1-255 is accepted (one instance exists at a time, see above); the buffer sizes
// and the default time-out are accepted and not used: a message is limited by the socket's own
// buffer, far above what the program's requests need. Fails with ERROR_INVALID_NAME for a name
// that is not "\\.\pipe\NAME" with NAME a plain file name (no separator, not beginning with '.',
// short enough for a socket path), ERROR_NOT_SUPPORTED for byte mode, PIPE_NOWAIT or
// FILE_FLAG_OVERLAPPED.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
// Waits for a client. A client that connected before the call gives FALSE with
// ERROR_PIPE_CONNECTED (it is connected); one still connected from before gives the same, and one
// that has gone since gives ERROR_NO_DATA. `overlapped` is not supported and ignored.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Ends the session with the client; the instance may then wait for a next one.
BOOL DisconnectNamedPipe(HANDLE pipe);
// TRUE once an instance of the pipe is waiting for a client, ERROR_SEM_TIMEOUT when none was
// before the time-out (on the layer's clock), ERROR_FILE_NOT_FOUND at once when no instance of
// the name exists. NMPWAIT_USE_DEFAULT_WAIT waits 50 ms.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);

// The client side is CreateFileA with the pipe's name ("\\.\pipe\NAME", either separator); reads
// and writes then go through ReadFile and WriteFile on both ends:
// - a read returns one message; one larger than the buffer gives its first part with FALSE and
//   ERROR_MORE_DATA, and the next reads go on with the rest of the same message;
// - a read after the other end has gone fails with ERROR_BROKEN_PIPE; a write, with ERROR_NO_DATA;
//   an empty message that the other end sent just before going reads as its going, since the
//   socket does not tell the two apart;
// - a server instance not connected fails with ERROR_PIPE_LISTENING before its first client and
//   ERROR_PIPE_NOT_CONNECTED after DisconnectNamedPipe.
// FlushFileBuffers succeeds on a connected end: what was written is already with the other end
// and stays readable after the writer disconnects or closes.

// The socket file of a pipe name ("\\.\pipe\NAME"), or an empty string for a name the layer
// refuses or when no runtime folder may be used. Nothing is created.
std::string NamedPipeSocketPath(LPCSTR name);

// Why the last pipe call of this thread that found no runtime folder it may use found none: each
// folder tried, named, and why it was refused. Empty after a call that found one.
std::string NamedPipeFolderRefusal();

// For tests: the folder used in place of /tmp/lumidex-<uid>; nullptr puts that back.
void SetNamedPipeFallbackFolder(const char* folder);

// A client that ConnectNamedPipe turned away.
struct PipeRefusal {
    std::string pipeName;  // "\\.\pipe\NAME"
    DWORD processId;       // the client's process, as the system reported it
    DWORD userId;          // the client's user
};
using PipeRefusalHandler = std::function<void(const PipeRefusal&)>;
// Sets the process's handler (an empty one removes it). The handler is called on the thread
// waiting in ConnectNamedPipe, under a lock that this call also takes: once it returns, no call
// of the previous handler is running or will run. The handler must not call it.
void SetPipeRefusalHandler(PipeRefusalHandler handler);
