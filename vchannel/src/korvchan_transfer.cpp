// Transfers of one unit over the 56-byte record protocol, and whole-file copies on top.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/winerror.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/md5hash.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcstring.h"

namespace {

constexpr DWORD kLocalBlock = 6000;

void LogRecord(const char* name, const ms_vc_datas& d) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "  ===> VCRes[%s]:%zd, Pos:%zd, LastPacket:%d", name,
                 static_cast<ssize_t>(d.size), static_cast<ssize_t>(d.pos), static_cast<int>(d.flags & VC_DATAS_LASTPACKET));
}

// Holds the copy back while it runs faster than `speed` (tenths of bytes per millisecond).
void SpeedWait(DWORD speed, DWORD start, ULONGLONG total) {
    if (speed == 0) return;
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed == 0) elapsed = 1;
        if (10 * (total / elapsed) <= speed) return;
        Sleep(1);
    }
}

// The registry entry of `handle`; a handle the registry does not hold fails as an invalid handle.
bool FindEntry(CKorVChanApi& api, const char* function, const char* handle, VCHandleEntry& entry) {
    entry = VCHandleRegistry::Find(handle);
    if (!entry.IsEmpty()) return true;
    api.SetError(function, "%s", vclogger_error_text(ERROR_INVALID_HANDLE));
    vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", api.GetLastErrorText().c_str());
    return false;
}

}  // namespace

bool CKorVChanApi::ReplyRecord(const char* function, ms_vc_datas& record, size_t extra) {
    size_t have = ReplyPayloadLength();
    if (have < ms_vc_datas::kSize + extra) {
        SetError(function, "Reply too short: %zu bytes, %zu expected", have, ms_vc_datas::kSize + extra);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return false;
    }
    record = ms_vc_datas::Read(ReplyPayload());
    return true;
}

int CKorVChanApi::_ReadData(const char* handle, WORD command, const char* /*kind*/, BYTE** data,
                            ULONGLONG* size, int* endOfData, int addNul) {
    static const char* const F = "CKorVChanApi::_ReadData";
    m_lastError.clear();
    *data = nullptr;
    *size = 0;
    VCHandleEntry entry;
    if (!FindEntry(*this, F, handle, entry)) return 0;
    std::string unit;
    ms_vc_datas reply;
    for (int count = 1;; ++count) {
        ms_vc_datas request = ms_vc_datas::ReadRequest(handle);
        m_request.AppendRecord(request);
        LogRecord("ms_vc_datas_send", request);
        if (!VCWrite(command, 1)) return 0;
        if (!ReplyRecord(F, reply)) return 0;
        size_t carried = ReplyPayloadLength() - ms_vc_datas::kSize;
        if (reply.size > carried) {
            SetError(F, "Reply announces %llu data bytes but carries %zu",
                     static_cast<unsigned long long>(reply.size), carried);
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            return 0;
        }
        m_lastRecord = reply;
        if (endOfData) *endOfData = (reply.flags & VC_DATAS_ENDOFDATA) ? 1 : 0;
        LogRecord("ms_vc_datas_rec", reply);
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "[%3d] Adding %zd bytes in databuf...", count, static_cast<ssize_t>(reply.size));
        if (reply.size) {
            if (unit.size() + reply.size > kMaxUnitBytes) {
                SetError(F, "Transfer unit larger than %llu bytes", static_cast<unsigned long long>(kMaxUnitBytes));
                vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
                return 0;
            }
            unit.append(reinterpret_cast<const char*>(ReplyPayload()) + ms_vc_datas::kSize, static_cast<size_t>(reply.size));
        }
        if (reply.flags & VC_DATAS_LASTPACKET) break;
    }
    if (!unit.empty()) {
        entry.digestIn->Update(unit.data(), static_cast<UINT>(unit.size()));
        if (entry.stream) {
            BYTE* plain = nullptr;
            int plainLength = 0;
            int ok = entry.stream->Decompress(unit.data(), static_cast<UINT>(unit.size()), &plain, &plainLength);
            if (ok != 1) {
                std::free(plain);
                SetError(F, "Uncompression error");
                vclogger_log(KORVCHAN, VCLOG_ERROR, "%s (%s)", m_lastError.c_str(), entry.stream->GetLastError().c_str());
                return 0;
            }
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "Compression activated, %zd => %d", static_cast<ssize_t>(unit.size()), plainLength);
            unit.assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
            std::free(plain);
        }
    }
    // At the end of the data the stream must be complete: a cut stream would pass for a short
    // file. A pipe's answer ends without ending the handle's stream.
    if (entry.stream && (reply.flags & VC_DATAS_ENDOFDATA) && command != VC_PIPEREAD &&
        !entry.stream->InflateStreamEnded()) {
        SetError(F, "Uncompression error (the compressed data ends before the end of its stream)");
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    if (!unit.empty()) {
        BYTE* block = static_cast<BYTE*>(std::malloc(unit.size() + (addNul ? 1 : 0)));
        if (!block) {
            SetError(F, "Out of memory for %zu bytes", unit.size());
            return 0;
        }
        std::memcpy(block, unit.data(), unit.size());
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes read in remote file", static_cast<ssize_t>(unit.size()));
        entry.digestOut->Update(block, static_cast<UINT>(unit.size()));
        if (addNul) block[unit.size()] = 0;
        *data = block;
        *size = unit.size();
    }
    return 1;
}

int CKorVChanApi::_WriteData(const char* handle, WORD command, const char* kind, const void* data, ULONGLONG size) {
    static const char* const F = "CKorVChanApi::_WriteData";
    m_lastError.clear();
    VCHandleEntry entry;
    if (!FindEntry(*this, F, handle, entry)) return 0;
    if (size > UINT_MAX || (size && !data)) {
        SetError(F, "Invalid data block (%llu bytes)", static_cast<unsigned long long>(size));
        return 0;
    }
    entry.digestIn->Update(data, static_cast<UINT>(size));
    const BYTE* bytes = static_cast<const BYTE*>(data);
    ULONGLONG length = size;
    BYTE* compressed = nullptr;
    if (entry.stream) {
        int compressedLength = 0;
        if (entry.stream->Compress(data, size, &compressed, &compressedLength) != 1) {
            std::free(compressed);
            SetError(F, "Compression error");
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s (%s)", m_lastError.c_str(), entry.stream->GetLastError().c_str());
            return 0;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Compression activated %zd => %d", static_cast<ssize_t>(size), compressedLength);
        bytes = compressed;
        length = static_cast<ULONGLONG>(compressedLength);
    }
    if (length == 0) {
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' No any data to send", VCShortCommandName(F));
        std::free(compressed);
        return 1;
    }
    ULONGLONG offset = 0;
    int result = 1;
    for (int count = 1;; ++count) {
        ULONGLONG left = length - offset;
        size_t chunk = static_cast<size_t>(left < VC_CHUNK_SIZE ? left : VC_CHUNK_SIZE);
        bool last = chunk < VC_CHUNK_SIZE;
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "[%3d] Sending to %s %zd bytes [lastpacket:%d]...", count, kind,
                     static_cast<ssize_t>(chunk), last ? 1 : 0);
        ms_vc_datas record;
        record.SetHandle(handle);
        record.size = chunk;
        record.flags = last ? VC_DATAS_LASTPACKET : 0;
        m_request.AppendRecord(record);
        m_request.Append(bytes + offset, chunk);
        entry.digestOut->Update(bytes + offset, static_cast<UINT>(chunk));
        LogRecord("ms_vc_datas_send", record);
        ms_vc_datas reply;
        if (!VCWrite(command, 1) || !ReplyRecord(F, reply)) {
            result = 0;
            break;
        }
        m_lastRecord = reply;
        // A chunk the client did not take whole is lost from the middle of the data.
        if (reply.size != chunk) {
            SetError(F, "Client took %llu of the %zu bytes sent", static_cast<unsigned long long>(reply.size), chunk);
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            result = 0;
            break;
        }
        if (last) break;
        offset += chunk;
    }
    std::free(compressed);
    return result;
}

int CKorVChanApi::GetFile(const char* remotePath, const char* localPath, int compressed, DWORD speed,
                          std::string& error, std::string* digest) {
    return CopyRemoteToLocal("CKorVChanApi::GetFile", remotePath, localPath, nullptr, compressed, speed, error, digest);
}

int CKorVChanApi::GetFileEx(const char* remotePath, const char* localPath, LPSECURITY_ATTRIBUTES security,
                            int compressed, DWORD speed, std::string& error, std::string* digest) {
    return CopyRemoteToLocal("CKorVChanApi::GetFileEx", remotePath, localPath, security, compressed, speed, error,
                             digest);
}

int CKorVChanApi::CopyRemoteToLocal(const char* function, const char* remotePath, const char* localPath,
                                    LPSECURITY_ATTRIBUTES security, int compressed, DWORD speed,
                                    std::string& error, std::string* digest) {
    const char* name = VCShortCommandName(function);
    int result = 1;
    auto fail = [&](const std::string& message) {
        error = message;
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Command:GetFile msg:%s", error.c_str());
        result = 0;
    };
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s --> %s speed:%u", name, remotePath, localPath, speed);
    HANDLE file = ::CreateFileA(localPath, GENERIC_READ | GENERIC_WRITE, 0, security, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(Format("Unable to create local file '%s' (%s)", localPath, vclogger_last_error_text()));
        return 0;
    }
    std::string handle;
    if (!OpenFile(remotePath, compressed, handle)) {
        fail(Format("Unable to open remote file '%s' (%s)", remotePath, m_lastError.c_str()));
        ::CloseHandle(file);
        ::DeleteFileA(localPath);
        return 0;
    }
    ULONGLONG remoteSize = 0;
    if (!GetFileSize(handle.c_str(), &remoteSize)) {
        fail(Format("Unable to get file size for '%s' (%s)", localPath, m_lastError.c_str()));
    } else {
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  File size: %zd", name, static_cast<ssize_t>(remoteSize));
        DWORD start = GetTickCount();
        md5hash_t md5;
        ULONGLONG total = 0;
        for (;;) {
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", "ReadFile", handle.c_str());
            BYTE* unit = nullptr;
            ULONGLONG length = 0;
            int endOfData = 0;
            if (!_ReadData(handle.c_str(), VC_FILEREAD, "file", &unit, &length, &endOfData, 0)) {
                fail(Format("Unable to read remote file (ReadLength:%d) (%s)", 0, m_lastError.c_str()));
                break;
            }
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read from file / curpos is %lld", "ReadFile",
                         static_cast<ssize_t>(length), static_cast<long long>(m_lastRecord.pos));
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes to write in local file", static_cast<ssize_t>(length));
            if (length) {
                DWORD written = 0;
                BOOL ok = ::WriteFile(file, unit, static_cast<DWORD>(length), &written, nullptr);
                if (!ok || written != length) {
                    fail(Format("Unable to write local file '%s' (%s)", localPath,
                                ok ? "short write" : vclogger_last_error_text()));
                    std::free(unit);
                    break;
                }
                md5.Update(unit, static_cast<UINT>(length));
            }
            std::free(unit);
            total += length;
            if (endOfData) break;
            SpeedWait(speed, start, total);
        }
        std::string hex;
        md5.HexDigest(hex, 0);
        if (digest) *digest = hex;
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' : local file written %zd total bytes [md5sum:%s].", name,
                     static_cast<ssize_t>(total), hex.c_str());
        SYSTEMTIME creation, access, write;
        if (!GetFileTime(handle.c_str(), &creation, &access, &write)) {
            vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to get file time for '%s' (%s)", remotePath, m_lastError.c_str());
        } else if (creation.wYear != 0) {
            FILETIME fc, fa, fw;
            if (!SystemTimeToFileTime(&creation, &fc) || !SystemTimeToFileTime(&access, &fa) ||
                !SystemTimeToFileTime(&write, &fw) || !::SetFileTime(file, &fc, &fa, &fw))
                vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to set file time for local file '%s' (%s)", localPath,
                             vclogger_last_error_text());
        }
    }
    if (!CloseFile(handle.c_str())) fail(Format("Unable to close remote file (%s)", m_lastError.c_str()));
    ::CloseHandle(file);
    // Half a file under the final name would pass for the whole file.
    if (!result) ::DeleteFileA(localPath);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  ended.", name);
    return result;
}

int CKorVChanApi::PutFile(const char* localPath, const char* remotePath, int compressed, DWORD speed,
                          std::string& error, std::string* digest) {
    const char* name = "PutFile";
    int result = 1;
    auto fail = [&](const std::string& message) {
        error = message;
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Command:PutFile msg:%s", error.c_str());
        result = 0;
    };
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s --> %s compressed:%d, speed:%u", name, localPath, remotePath,
                 compressed, speed);
    HANDLE file = ::CreateFileA(localPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(Format("Unable to open source file '%s' (%s)", localPath, vclogger_last_error_text()));
        return 0;
    }
    LARGE_INTEGER localSize;
    if (!::GetFileSizeEx(file, &localSize)) {
        fail(Format("Unable to get file size (%s)", vclogger_last_error_text()));
        ::CloseHandle(file);
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "File size:%d", static_cast<int>(localSize.QuadPart));
    std::string handle;
    if (!CreateFileA(remotePath, compressed, handle)) {
        fail(Format("Unable to create remote file '%s' (%s)", remotePath, m_lastError.c_str()));
        ::CloseHandle(file);
        return 0;
    }
    DWORD start = GetTickCount();
    md5hash_t md5;
    ULONGLONG total = 0;
    BYTE block[kLocalBlock];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, block, kLocalBlock, &got, nullptr)) {
            fail(Format("Unable to read source file '%s' (%s)", localPath, vclogger_last_error_text()));
            break;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%d bytes read locally", static_cast<int>(got));
        md5.Update(block, got);
        if (!WriteFile(handle.c_str(), block, got)) {
            fail(Format("Unable to write remote file (%s)", m_lastError.c_str()));
            break;
        }
        total += got;
        SpeedWait(speed, start, total);
        if (got == 0) break;
    }
    std::string hex;
    md5.HexDigest(hex, 0);
    if (digest) *digest = hex;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' : remote file written %u total bytes [md5sum:%s].", name,
                 static_cast<unsigned>(total), hex.c_str());
    FILETIME fc, fa, fw;
    SYSTEMTIME sc, sa, sw;
    if (!::GetFileTime(file, &fc, &fa, &fw) || !FileTimeToSystemTime(&fc, &sc) || !FileTimeToSystemTime(&fa, &sa) ||
        !FileTimeToSystemTime(&fw, &sw)) {
        fail(Format("Unable to set remote file time (%s)", vclogger_last_error_text()));
    } else if (!SetFileTime(handle.c_str(), &sc, &sa, &sw)) {
        fail(Format("Unable to set remote file time (%s)", m_lastError.c_str()));
    }
    if (!CloseFile(handle.c_str())) fail(Format("Unable to close remote file (%s)", m_lastError.c_str()));
    int exists = 0;
    if (!IsFileExist(remotePath, &exists)) fail(Format("Unable to determine if file exists (%s)", m_lastError.c_str()));
    if (!exists) fail("Remote file was not created on remote station");
    ::CloseHandle(file);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  ended.", name);
    return result;
}
