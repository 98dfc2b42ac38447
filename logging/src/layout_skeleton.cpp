/*
 * Base layout behaviour: no parameters, no header or footer (the output is emptied and FALSE
 * returned), and each event written as its message plus "\n".
 */
#include "logging/layout_skeleton.h"

BOOL CLayoutSkeleton::SetParam(const char*, const char*) { return FALSE; }

CString CLayoutSkeleton::GetParam(const char*) const { return CString(); }

BOOL CLayoutSkeleton::GetHeader(CString& out, const char*, const char*) {
    out.Empty();
    return FALSE;
}

BOOL CLayoutSkeleton::GetFooter(CString& out, const char*, const char*) {
    out.Empty();
    return FALSE;
}

BOOL CLayoutSkeleton::Format(const CLoggingEvent& event, CString& out) {
    out = event.m_strMessage + "\n";
    return TRUE;
}
