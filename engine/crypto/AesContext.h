#pragma once
#include <cstdint>

// AES-256 (FIPS-197, forward cipher only) in counter mode (SP 800-38A), as the session
// transport encrypts its datagrams. One context per client, used under the client's lock:
// setting the counter block and the keystream calls that follow must not interleave.
struct AesContext
{
    uint8_t roundKeys[240] = {}; // 15 round keys of 16 bytes, valid after aesExpandKey
    uint8_t counter[16] = {};    // the counter block, advanced by aesCtrXcrypt
};

// Fills the round keys from exactly 32 key bytes; the counter block is left as it was.
void aesExpandKey(AesContext& context, const uint8_t* key);
// Copies exactly 16 bytes into the counter block.
void aesSetCounter(AesContext& context, const uint8_t* counterBlock);
// XORs length bytes in place with the keystream from the current counter block, which
// moves on by one for every keystream block begun. Encrypts and decrypts alike.
void aesCtrXcrypt(AesContext& context, uint8_t* buffer, uint32_t length);
// Encrypts one 16-byte block in place with the 14 rounds of AES-256.
void aesCipher(uint8_t* state, const uint8_t* roundKeys);
