#include "platform/mail_recipient.h"

#include <strings.h>

namespace {

// The scheme is matched as a mail program would read it: in any case, after leading blanks.
bool IsMailtoUrl(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return strncasecmp(text, "mailto:", 7) == 0;
}

}  // namespace

RecipientFault MailRecipientFault(const char* text) {
    if (!text || !*text) return RecipientFault::None;
    if (*text == '-') return RecipientFault::LeadingDash;
    if (IsMailtoUrl(text)) return RecipientFault::MailtoUrl;
    return RecipientFault::None;
}
