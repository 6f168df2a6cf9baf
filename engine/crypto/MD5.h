#pragma once
#include <cstdint>
#include <string>

// The MD5 message digest (RFC 1321), rendered as 32 lower-case hex characters. Used for
// the password digest of the login: the plain password is never sent or stored.
class MD5
{
public:
    MD5();

    // Back to a fresh digest.
    void init();
    void update(const unsigned char* input, uint32_t length);
    // The same for text; a negative length feeds nothing.
    void update(const char* input, int32_t length);
    // Completes the digest once; later calls change nothing.
    void finalize();
    // The 32 hex characters, or the empty text before finalize().
    std::string hexdigest() const;

private:
    void transform(const uint8_t block[64]);

    bool finalized = false;
    uint8_t buffer[64] = {};
    uint32_t count[2] = {}; // bits fed so far, low word first
    uint32_t state[4] = {};
    uint8_t digest[16] = {};
};
