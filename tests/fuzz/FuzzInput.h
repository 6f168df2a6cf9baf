#pragma once
// The fuzzer's input: datagrams as the network thread receives them, one record each:
// a source byte (bit 0: the LAN socket, else the server socket, whose datagrams are
// encrypted with the key below), a 16-bit little-endian length, then the datagram.
#include <cstddef>
#include <cstdint>

namespace fuzzinput
{
const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 0, 0, 0, 0};
constexpr uint8_t fromLan = 1;
constexpr size_t recordHeaderBytes = 3;
}
