// Small helpers of the logging framework that the rest of the program uses too: path splitting
// and joining, environment references in paths, text files, number and boolean texts, error texts,
// and the MD5 digest.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

// A path cut into its parts; every part is cut to 255 characters and its NUL.
struct CPathParts {
    char fullPath[260];
    char drive[256];
    char dir[256];
    char fname[256];
    char ext[256];
};

class CLoggerUtility {
public:
    // The MD5 message digest of RFC 1321. The field order is the RFC's context, which the channel
    // library's running digests share so that they can reuse these operations.
    class CMD5Hash {
    public:
        CMD5Hash() { Init(); }
        virtual ~CMD5Hash() = default;

        void Init();
        void Update(const void* data, UINT length);
        void Final(BYTE out[16]);
        void Transform();

        static void Digest(const void* data, UINT length, BYTE out[16]);
        // Whether both contexts would give the same digest for any bytes that follow: the same
        // chaining values, count and bytes waiting in the block.
        bool SameState(const CMD5Hash& other) const;

    protected:
        uint32_t m_state[4];
        uint32_t m_count[2];
        BYTE m_block[64];
    };

    static BOOL SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext);
    static CString MakePath(const CPathParts& parts);
    static void SetFileNameParts(CPathParts& parts, const char* name);
    // Makes sure every folder of the path exists, creating the missing ones; a drive or a server
    // name is never created. On failure error (when given) says which folder and why.
    static BOOL CreateDirectoryTree(const char* path, CString* error);
    // The empty text when the variable is not set or its value does not fit 2000 characters.
    static CString GetEnvVar(const char* name);
};

// %NAME%, $NAME and ${NAME} references replaced by their environment values; $EXEPATH and
// ${EXEPATH} by the executable's directory.
CString ExpandPathVariables(const char* path);
BOOL LoadTextFile(const char* path, CString& text);
// Appends the items of text cut at any of the separator characters; returns how many.
int SplitString(CStringArray& array, const CString& text, const CString& separators);
CString FormatWin32Error(DWORD code);
CString GetLastErrorText();
CString GetExeDirectory();
CString GetExeFileName();
CString FormatUInt(UINT value);
CString FormatULong(ULONG value);
CString BoolToText(BOOL value);
BOOL TextToBool(const char* text);
LONG TextToLong(const char* text);
// The port in network byte order, or 0 when the text is no port number from 1 to 65535.
USHORT PortFromText(const char* text);
const char* GetCRLF();
void PrintNotLogDebugAppender();
