// MIDI records of raw-data messages come from the network: every walk must stay inside the
// message (run under AddressSanitizer), and a bad length ends the message's records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/mixer/MidiRecords.h"

namespace
{
// Writes the length as four little-endian bytes, then the bytes exactly as given. The length is
// not compared with bytes.size(), so a case can declare a wrong one: 3 goes out as 03 00 00 00, -3
// as FD FF FF FF.
void putRecord(std::vector<uint8_t>& message, int32_t length, std::vector<uint8_t> bytes)
{
    const uint32_t l = uint32_t(length);
    for (int shift = 0; shift < 32; shift += 8)
        message.push_back(uint8_t(l >> shift));
    message.insert(message.end(), bytes.begin(), bytes.end());
}

// The message in a heap block of exactly its size, so a read past it is caught.
std::vector<std::vector<uint8_t>> walk(const std::vector<uint8_t>& message)
{
    // An empty message still gets a one-byte block, and its copy is skipped because data() of an
    // empty vector may be null, which memcpy must not be given.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[message.size() + (message.empty() ? 1 : 0)]);
    if (!message.empty())
        std::memcpy(exact.get(), message.data(), message.size());
    std::vector<std::vector<uint8_t>> records;
    forEachMidiRecord(exact.get(), uint32_t(message.size()),
                      [&](const uint8_t* bytes, int32_t length) { records.emplace_back(bytes, bytes + length); });
    return records;
}
}

TEST(MidiRecords, ValidRecordsPlayAndABadLengthEndsTheMessage)
{
    const std::vector<uint8_t> noteOn{0x90, 60, 100};
    const std::vector<uint8_t> noteOff{0x80, 60, 0};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
        size_t records;
    };
    std::vector<Case> cases;
    {
        Case c{"two records", {}, 2};
        putRecord(c.message, 3, noteOn);
        putRecord(c.message, 3, noteOff);
        cases.push_back(c);
    }
    {
        Case c{"length runs past the end", {}, 1};
        putRecord(c.message, 3, noteOn);
        // Declares four bytes while three are left, so this record is dropped and the one before
        // it stays.
        putRecord(c.message, 4, noteOff);
        cases.push_back(c);
    }
    {
        Case c{"negative length", {}, 1};
        putRecord(c.message, 3, noteOn);
        putRecord(c.message, -3, noteOff);
        // A valid record behind the bad length must not be reported: the walk stops there instead
        // of looking for the next good record.
        putRecord(c.message, 3, noteOff);
        cases.push_back(c);
    }
    {
        Case c{"zero length", {}, 0};
        putRecord(c.message, 0, {});
        putRecord(c.message, 3, noteOn);
        cases.push_back(c);
    }
    {
        Case c{"huge length", {}, 0};
        putRecord(c.message, 0x7fffffff, noteOn);
        cases.push_back(c);
    }
    {
        Case c{"a length cut short", {}, 1};
        putRecord(c.message, 3, noteOn);
        // Leaves two bytes where a length needs four, so the walk must stop before reading the
        // length itself.
        c.message.push_back(3);
        c.message.push_back(0);
        cases.push_back(c);
    }
    cases.push_back({"empty message", {}, 0});

    for (const Case& c : cases)
    {
        const auto records = walk(c.message);
        // The count is checked first, so the content checks below compare a list of the expected
        // size.
        ASSERT_EQ(records.size(), c.records) << c.what;
        if (!records.empty())
        {
            EXPECT_EQ(records[0], noteOn) << c.what;
        }
        if (records.size() > 1)
        {
            EXPECT_EQ(records[1], noteOff) << c.what;
        }
    }
}
