#pragma once
#include <string>

// The stored login of the current operating-system user: the user name in an owner-only
// key-value file under the user's config folder, the password digest in the desktop's Secret
// Service (the key ring), filed under the user name so that a name and a digest of two
// different logins never pair up. A digest stored in the file itself (unprotected) is still
// read. Nothing here ever writes a digest or a password in the clear, or names them in a
// diagnostic line.
class LoginStore
{
public:
    // The folder's file: $XDG_CONFIG_HOME/pellimore/login, else ~/.config/pellimore/login.
    static std::string filePath();

    // Both values of the stored login; false, leaving both untouched, when either is missing,
    // malformed or cannot be read.
    static bool load(std::string& userName, std::string& digest);

    // True when the file names a user and holds no digest of its own: load then asks the key
    // ring, which can be slow to answer. Reads the file only.
    static bool needsKeyRing();

    // Replaces the stored login with both values, or leaves it as it was: false when the key
    // ring or the file cannot take them (one diagnostic line says which).
    static bool store(const std::string& userName, const std::string& digest);

    // 32 lower-case hexadecimal characters.
    static bool isDigest(const std::string& text);
};
