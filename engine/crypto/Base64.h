#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The standard base64 alphabet (RFC 4648); a character's value is its position.
extern const char* const Base64Alphabet;

// True for the 64 alphabet characters only ('=' is not one).
bool isBase64Char(char c);

// Decodes the leading run of alphabet characters: decoding stops at the end, at '=' or
// at any other character outside the alphabet. Never fails; a lone trailing character
// is dropped.
std::vector<uint8_t> base64Decode(const std::string& text);
