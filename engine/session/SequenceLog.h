#pragma once
#include <array>
#include <cstdint>

// The sequence numbers of the data datagrams received lately, of every stream and both
// sockets. A sender numbers its datagrams in one series across all its streams, so a
// stream's own numbers may skip those of the sender's other streams: a skipped number is
// taken as lost only when no datagram of it arrived. Network thread only.
class SequenceLog
{
public:
    // How far back numbers are remembered; a longer skip counts as a loss.
    static constexpr uint32_t Span = 4096;

    SequenceLog();

    void record(uint32_t sequence);

    // True when next can follow previous on one stream without a lost datagram between
    // them: every number strictly between the two arrived. The same number twice says
    // nothing (a sender without a server connection does not count), so it passes too.
    bool followsWithoutLoss(uint32_t previous, uint32_t next) const;

private:
    // Slot sequence % Span holds the latest number received there.
    std::array<uint32_t, Span> seen;
};
