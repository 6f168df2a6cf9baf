#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/VideoReceiverObserver.h"
#include "tests/support/WallRecord.h"

// The video wall's part in a peer program: what arrived of every remote video stream, how
// close the still part of its pictures came to a PeerCamera's picture of that size, and
// which pictures it showed, byte for byte (WallRecord).
class PeerWall : public VideoReceiverObserver
{
public:
    PeerWall(int width, int height);

    void videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height) override;

    // "streams=N pictures=N fewest=N width=W height=H psnr=P": the pictures of all streams
    // and of the stream that showed fewest, the size of the latest, the worst PSNR of any (0
    // before the first).
    std::string figures();
    // Every picture shown so far; false when the file could not be written.
    bool saveRecord(const std::string& path);

private:
    struct Stream
    {
        long pictures = 0;
        int width = 0;
        int height = 0;
        double worstPsnr = 99.0;
    };

    const int width;
    const int height;
    const std::vector<uint8_t> reference;
    std::mutex mutex;
    std::map<uint32_t, Stream> streams;
    WallRecord record;
};
