#pragma once
#include <array>
#include <cstdint>

// The sequence numbers of the data datagrams received lately on one socket, of every
// stream. A sender numbers the datagrams of all its streams in one series, so a stream's
// own numbers skip those of the sender's other streams: a skipped number is taken as lost
// only when no datagram of it arrived. Network thread only.
class SequenceLog
{
public:
    // How far back numbers are remembered; a longer skip counts as a loss.
    static constexpr uint32_t Span = 4096;

    SequenceLog();

    void record(uint32_t sequence);
    bool arrived(uint32_t sequence) const { return seen[sequence % Span] == sequence; }

    // True when next can follow previous without a lost datagram between them: every
    // number strictly between the two arrived, here or in also. The same number twice says
    // nothing (a sender that numbers nothing), so it passes too.
    bool followsWithoutLoss(uint32_t previous, uint32_t next, const SequenceLog* also = nullptr) const;

private:
    // Slot sequence % Span holds the latest number received there.
    std::array<uint32_t, Span> seen;
};
