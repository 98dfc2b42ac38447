// Another user for the cases of a test that need files or folders of someone else's: the user
// `nobody`, to whom only root can give them. A test that runs its other cases without it ends with
// a skip that says what it left out, never with a pass:
//
//   const passwd* nobody = OtherUser();
//   ... the cases of the user's own, then those of nobody's when it is there ...
//   if (!nobody) GTEST_SKIP() << "the cases of another user's folders left out: " << NoOtherUserReason();
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <string>

// `nobody` when the test runs as root and the user exists; null otherwise.
inline const passwd* OtherUser() { return geteuid() == 0 ? getpwnam("nobody") : nullptr; }

// Why OtherUser() is null ("" when it is not).
inline std::string NoOtherUserReason() {
    if (geteuid() != 0) return "they need root, to give files and folders to another user (nobody)";
    if (!getpwnam("nobody")) return "there is no user nobody to give files and folders to";
    return "";
}
