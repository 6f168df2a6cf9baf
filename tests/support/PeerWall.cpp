#include "tests/support/PeerWall.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tests/support/SyntheticPicture.h"

PeerWall::PeerWall(int width, int height)
    : width(width), height(height), reference(SyntheticPicture::stillPartThroughConversions(width, height))
{
}

void PeerWall::videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int w, int h)
{
    const double psnr = w == width && h == height ? SyntheticPicture::stillPartPsnr(reference, pixels, w, h) : 0.0;
    const std::optional<uint16_t> index = SyntheticPicture::readIndex(pixels, w, h, w * 3);
    const uint64_t hash = WallRecord::hash(pixels, w, h);
    std::lock_guard<std::mutex> g(mutex);
    record.pictures.push_back({streamId, index ? int32_t(*index) : -1, hash});
    Stream& s = streams[streamId];
    ++s.pictures;
    s.width = w;
    s.height = h;
    s.worstPsnr = std::min(s.worstPsnr, psnr);
}

std::string PeerWall::figures()
{
    std::lock_guard<std::mutex> g(mutex);
    Stream all;
    long fewest = streams.empty() ? 0 : streams.begin()->second.pictures;
    for (const auto& [id, s] : streams)
    {
        all.pictures += s.pictures;
        fewest = std::min(fewest, s.pictures);
        all.width = s.width;
        all.height = s.height;
        all.worstPsnr = std::min(all.worstPsnr, s.worstPsnr);
    }
    char text[160];
    std::snprintf(text, sizeof text, "streams=%zu pictures=%ld fewest=%ld width=%d height=%d psnr=%.2f",
                  streams.size(), all.pictures, fewest, all.width, all.height, all.pictures > 0 ? all.worstPsnr : 0.0);
    return text;
}

bool PeerWall::saveRecord(const std::string& path)
{
    std::lock_guard<std::mutex> g(mutex);
    return record.save(path);
}
