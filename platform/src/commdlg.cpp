/*
 * Keeps a per-thread common-dialog error code, zero until set.
 */
#include "platform/commdlg.h"

namespace {
thread_local DWORD t_commDlgError = 0;
}

DWORD CommDlgExtendedError() {
    return t_commDlgError;
}

void SetCommDlgExtendedError(DWORD code) {
    t_commDlgError = code;
}
