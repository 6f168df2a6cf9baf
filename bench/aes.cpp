// Time of one AES-256 counter-mode call over a datagram-sized buffer, the way the datagram
// layer uses it: set the counter block, then one keystream call over the whole buffer.
// Sizes: a small audio datagram's payload (305), a typical one (541) and the largest (1430).
// Prints "name value unit" lines: the median over repeated runs of the mean time per call,
// and the throughput that time gives.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/crypto/AesContext.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 1001;
constexpr int kCallsPerRun = 20;

double medianMicroseconds(AesContext& context, std::vector<uint8_t>& buffer, const uint8_t* counter)
{
    std::vector<double> perCall;
    perCall.reserve(kRuns);
    for (int run = 0; run < kRuns; ++run)
    {
        const auto start = Clock::now();
        for (int call = 0; call < kCallsPerRun; ++call)
        {
            aesSetCounter(context, counter);
            aesCtrXcrypt(context, buffer.data(), uint32_t(buffer.size()));
        }
        const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
        perCall.push_back(elapsed.count() / kCallsPerRun);
    }
    std::nth_element(perCall.begin(), perCall.begin() + kRuns / 2, perCall.end());
    return perCall[kRuns / 2];
}
}

int main()
{
    AesContext context;
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(0x40 + 7 * i);
    aesExpandKey(context, key);
    const uint8_t counter[16] = {0x9e, 0x11, 0x42, 0x07, 0xc3, 0x5a, 0x61, 0x2d,
                                 0x08, 0xf4, 0x77, 0xb0, 0x00, 0x00, 0x12, 0x34};

    unsigned checksum = 0; // keeps the work observable
    for (const uint32_t size : {305u, 541u, 1430u})
    {
        std::vector<uint8_t> buffer(size);
        for (uint32_t i = 0; i < size; ++i)
            buffer[i] = uint8_t(i * 31);
        const double us = medianMicroseconds(context, buffer, counter);
        for (const uint8_t b : buffer)
            checksum += b;
        std::printf("aes256_ctr_%uB_time %.3f us\n", size, us);
        std::printf("aes256_ctr_%uB_throughput %.1f MB/s\n", size, size / us);
    }
    std::fprintf(stderr, "checksum %u\n", checksum);
    return 0;
}
