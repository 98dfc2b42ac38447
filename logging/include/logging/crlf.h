// Line ends for destinations that want CR LF (terminals reached over the network, edit controls).
#pragma once

#include "platform/cstring.h"

// Every LF becomes CR LF; an LF that already follows a CR is kept as it is, so a text that has
// CR LF line ends comes out unchanged.
CString ToCrLfLineEnds(const CString& text);
