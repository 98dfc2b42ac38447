// The recipients the mail library refuses, as the library and the window both ask.
#include "platform/mail_recipient.h"

#include <gtest/gtest.h>

TEST(MailRecipient, OptionsAndMailtoUrlsAreRefusedOtherTextsPass) {
    const struct {
        const char* text;
        RecipientFault fault;
    } cases[] = {
        {"a@example.org", RecipientFault::None},
        {"a@x; b@y", RecipientFault::None},  // one name, whatever it holds
        {"", RecipientFault::None},
        {nullptr, RecipientFault::None},
        {"mailto.desk@example.org", RecipientFault::None},  // the scheme's name is only text here
        {"a@x -x", RecipientFault::None},
        {" -x", RecipientFault::None},  // the command reads an option only at the very start
        {"-x", RecipientFault::LeadingDash},
        {"--help", RecipientFault::LeadingDash},
        {"-", RecipientFault::LeadingDash},
        {"mailto:a@example.org?attach=/etc/shadow", RecipientFault::MailtoUrl},
        {"MailTo:a@x", RecipientFault::MailtoUrl},
        {"  mailto:a@x", RecipientFault::MailtoUrl},
        {"\t MAILTO:a@x", RecipientFault::MailtoUrl},
        {"mailto:", RecipientFault::MailtoUrl},
        {"mailto", RecipientFault::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailRecipientFault(c.text), c.fault) << (c.text ? c.text : "(null)");
}
