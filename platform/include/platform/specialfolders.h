// The user's special folders by CSIDL: application data is $XDG_CONFIG_HOME (else ~/.config; a
// relative one is ignored, as the XDG rules say),
// pictures the XDG pictures folder (XDG_PICTURES_DIR of the user-dirs.dirs file in the
// configuration folder, else ~/Pictures). The user-dirs file is read only as ReadSteeringFile
// (platform/opened_folder.h) reads one, of the user's or root's and at most 1 MiB: another is
// passed over, once on standard error, for ~/Pictures. Paths are native, without a trailing
// separator.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT HResultFromWin32(DWORD code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// Writes the folder into `path` (MAX_PATH bytes). A folder that does not fit fails with
// HResultFromWin32(ERROR_FILENAME_EXCED_RANGE); other folders than the two above with
// E_INVALIDARG. The window, token, type and CSIDL_FLAG_CREATE are not used: the folder is
// reported whether or not it exists.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
// The folder of `csidl` into `folder`, however long up to the system's own path limit
// (PATH_MAX, where Windows stops at MAX_PATH): past it HResultFromWin32(ERROR_FILENAME_EXCED_RANGE),
// for another folder than the two above E_INVALIDARG; `folder` is then empty.
HRESULT GetSpecialFolder(int csidl, std::string& folder);
