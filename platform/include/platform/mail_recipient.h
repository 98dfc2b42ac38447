// Which recipient texts the mail library refuses to hand to its mail command, and why. The
// library refuses them at send time; the window asks the same question where the text is typed,
// so that nothing is scanned for a mail that can never leave.
//
// Kept free of the rest of the layer: the mail library compiles it into itself and links nothing
// of the program.
#pragma once

enum class RecipientFault {
    None,
    // The command would read it as one of its options (--help even ends it with success,
    // mailing nothing).
    LeadingDash,
    // The command would take it as the whole message, with attachments, headers and a body of
    // its own.
    MailtoUrl,
};

// The fault of one recipient text; an empty or NULL text has none (it names no one and is left
// out of the message).
RecipientFault MailRecipientFault(const char* text);
