// Reassembly of a band's traffic as the session server relays it: each member numbers the
// datagrams of its audio stream (a block every few milliseconds) and its camera stream in one
// series from 0, so members who joined together use the same numbers at once. The receiver's
// decoder is modelled: a picture handed on unmarked is decoded on the one handed on before it,
// so it is damaged unless that was the picture just before it; a marked one waits for a
// keyframe. No loss may be excused without knowing it was another stream's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/net/DatagramType.h"
#include "engine/session/Reassembler.h"
#include "tests/support/ReassemblerFeed.h"
#include "tests/support/ScopedFakeTicks.h"

namespace
{
constexpr uint8_t Video = uint8_t(DatagramType::VideoFrame);
constexpr uint8_t Audio = uint8_t(DatagramType::FlacAudio);
// How long a receiver may take to learn which streams are one member's, from the gaps their
// numbers fill in each other's.
constexpr double LearningMs = 500;
// The camera sends a keyframe every this many pictures.
constexpr int KeyframeInterval = 10;

struct Member
{
    // When its first datagram leaves, in ms of the session.
    double startMs = 0;
    bool plays = true;
    double blockMs = 256 * 1000.0 / 48000;
    double cameraMs = 33;
    // From this picture on the camera sends every fasterCameraMs.
    int fasterFrom = -1;
    double fasterCameraMs = 0;
    // How much later than its pace picture i leaves (a keyframe that took long to encode).
    std::function<double(int)> late;
    // The audio sender's delay after a block's capture, at most this, at random.
    double audioJitterMs = 0;
    // Device cycles that never ran (an overloaded audio server skips them): no block is sent.
    std::function<bool(int)> skipped;
    int fragments = 2;
    int keyframeFragments = 5;
    // Pictures of up to two fragments more, as a camera's pictures differ in size.
    bool fragmentsVary = false;
};

struct Datagram
{
    double atMs;
    int member;
    uint32_t stream;
    uint32_t sequence;
    bool more;
    uint8_t type;
    int32_t elapsed;
    int picture; // -1 for audio
};

uint32_t audioStream(int member)
{
    return 100 + 2 * uint32_t(member);
}

uint32_t videoStream(int member)
{
    return 101 + 2 * uint32_t(member);
}

// Everything a member sends in durationMs, numbered as its client numbers it.
std::vector<Datagram> sends(const Member& m, int index, double durationMs, std::mt19937& random)
{
    struct Message
    {
        double at;
        bool video;
        int picture;
        int fragments;
    };
    std::vector<Message> messages;
    std::uniform_real_distribution<double> jitter(0, m.audioJitterMs);
    double previous = 0;
    for (int k = 0; m.plays; ++k)
    {
        const double capture = m.startMs + k * m.blockMs;
        if (capture > m.startMs + durationMs)
            break;
        previous = std::max(previous, capture + jitter(random));
        if (!m.skipped || !m.skipped(k))
            messages.push_back({previous, false, -1, 1});
    }
    double due = m.startMs + 7;
    for (int i = 0; due < m.startMs + durationMs; ++i)
    {
        const bool key = i % KeyframeInterval == 0;
        const int fragments = key ? m.keyframeFragments : m.fragments + (m.fragmentsVary ? (i * 3 + index) % 3 : 0);
        messages.push_back({due + (m.late ? m.late(i) : 0), true, i, fragments});
        due += m.fasterFrom >= 0 && i + 1 >= m.fasterFrom ? m.fasterCameraMs : m.cameraMs;
    }
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.at < b.at; });
    std::vector<Datagram> out;
    uint32_t sequence = 0;
    std::map<bool, double> firstSent;
    for (const Message& msg : messages)
    {
        firstSent.emplace(msg.video, msg.at);
        const int32_t elapsed = int32_t(std::floor(msg.at)) - int32_t(std::floor(firstSent[msg.video]));
        for (int f = 0; f < msg.fragments; ++f)
            out.push_back({msg.at, index, msg.video ? videoStream(index) : audioStream(index), sequence++,
                           f + 1 < msg.fragments, msg.video ? Video : Audio, elapsed, msg.picture});
    }
    return out;
}

struct Figures
{
    long pictures = 0;
    long shown = 0;
    long damaged = 0;
    // Audio messages not handed on as soon as they were whole.
    long waits = 0;
};

// The receiver's decoder of one stream.
struct Decoder
{
    bool ready = false;
    int last = -1;
};

// The band's datagrams through a relay that loses those lost() names, in the order they left.
Figures receive(const std::vector<Member>& band, double durationMs, const std::function<bool(const Datagram&)>& lost)
{
    std::mt19937 random(7);
    std::vector<Datagram> all;
    for (size_t i = 0; i < band.size(); ++i)
    {
        const std::vector<Datagram> d = sends(band[i], int(i), durationMs, random);
        all.insert(all.end(), d.begin(), d.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const Datagram& a, const Datagram& b) { return a.atMs < b.atMs; });

    Figures figures;
    for (const Datagram& d : all)
        if (d.type == Video && !d.more)
            ++figures.pictures;
    ScopedFakeTicks ticks;
    const uint64_t base = ticks.now();
    SenderLog log;
    Reassembler table(log);
    std::map<uint32_t, Decoder> decoders;
    std::map<uint32_t, long> handedOn;
    const auto collect = [&] {
        ReassembledMessage m;
        while (table.takeMessage(m))
        {
            ++handedOn[m.header.streamId];
            if (m.header.typeCode != Video)
                continue;
            const int picture = std::stoi(std::string(m.data.begin(), m.data.end()));
            Decoder& decoder = decoders[m.header.streamId];
            if (m.afterLoss || !decoder.ready)
                decoder.ready = picture % KeyframeInterval == 0;
            else if (picture != decoder.last + 1)
                ++figures.damaged;
            if (decoder.ready)
                ++figures.shown;
            decoder.last = picture;
        }
    };
    for (const Datagram& d : all)
    {
        ticks.set(base + uint64_t(d.atMs));
        table.releaseDue();
        collect();
        if (lost(d))
            continue;
        // A picture's last fragment tells which picture it was.
        const std::string data = d.type == Video ? (d.more ? "" : std::to_string(d.picture)) : "a";
        feedFragment(table, d.stream, d.sequence, d.more, d.type, d.elapsed, data);
        const long before = handedOn[d.stream];
        collect();
        // An audio message whose datagrams all came waits for nothing, after its stream's first.
        if (d.type == Audio && d.atMs > LearningMs && handedOn[d.stream] == before)
            ++figures.waits;
    }
    ticks.advance(Reassembler::MessageLifetimeMs);
    table.releaseDue();
    collect();
    return figures;
}

std::vector<Member> together(int members, bool plays = true)
{
    std::vector<Member> band(static_cast<size_t>(members));
    for (int i = 0; i < members; ++i)
    {
        band[size_t(i)].plays = plays;
        // Cameras at different phases, joined within a few milliseconds.
        band[size_t(i)].startMs = 0.37 * i;
        band[size_t(i)].late = [i](int picture) { return double((picture * 7 + i * 5) % 11); };
        band[size_t(i)].fragmentsVary = true;
    }
    return band;
}

std::function<bool(const Datagram&)> dropping(double share, uint32_t seed)
{
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, share](const Datagram&) { return std::uniform_real_distribution<double>(0, 1)(*random) < share; };
}

bool nothing(const Datagram&)
{
    return false;
}
}

TEST(ReassemblerBand, MembersWhoseNumbersCoincideAreAllHeardWhole)
{
    for (int members : {2, 9, 16, 24})
    {
        SCOPED_TRACE(std::to_string(members) + " members");
        // The receiver is one of them: it hears the others.
        const Figures clean = receive(together(members - 1), 4000, nothing);
        EXPECT_EQ(clean.damaged, 0);
        EXPECT_EQ(clean.shown, clean.pictures) << "every picture goes on unmarked";
        EXPECT_EQ(clean.waits, 0) << "nothing waits when nothing is lost";

        for (uint32_t seed : {1u, 2u, 3u})
        {
            const Figures lossy = receive(together(members - 1), 4000, dropping(0.03, seed));
            std::printf("%d members, 3 %% lost (seed %u): shown %ld of %ld, damaged %ld\n", members, seed,
                        lossy.shown, lossy.pictures, lossy.damaged);
            EXPECT_EQ(lossy.damaged, 0) << "no picture after a loss goes on unmarked";
            // Not everything marked (that would show only keyframes, a tenth): members are told
            // apart, and their own streams known.
            EXPECT_GE(lossy.shown, lossy.pictures / 5);
        }
    }
}

TEST(ReassemblerBand, TimingIsNoProofThatNothingWasLost)
{
    struct Case
    {
        const char* name;
        Member member;
        std::function<bool(const Datagram&)> lost;
    };
    Member lateKeyframes;
    // Keyframes leave 22 ms after their pace; the picture after each is lost.
    lateKeyframes.late = [](int picture) { return picture % KeyframeInterval == 0 ? 22.0 : 0.0; };
    Member speedsUp;
    speedsUp.cameraMs = 66;
    speedsUp.fasterFrom = 40;
    speedsUp.fasterCameraMs = 33;
    Member stalls = lateKeyframes;
    // The audio sender is late by up to a block and a half now and then.
    stalls.audioJitterMs = 8;
    Member overloaded;
    // Now and then the sender's audio server skips a device cycle, as on a busy machine: the
    // block's stamp is missing from the timeline just as if it had been lost.
    overloaded.skipped = [](int block) { return block % 40 == 17; };
    overloaded.fragments = 1;
    const Case cases[] = {
        {"an audio server that skips cycles, pictures lost", overloaded,
         [](const Datagram& d) { return d.type == Video && d.picture % 3 == 1; }},
        {"a late keyframe, the picture after it lost", lateKeyframes,
         [](const Datagram& d) { return d.type == Video && d.picture % KeyframeInterval == 1; }},
        {"a camera that speeds up, one of its first pictures at the new pace lost", speedsUp,
         [](const Datagram& d) { return d.type == Video && d.picture == 42; }},
        {"an audio sender that keeps no pace, pictures lost", stalls,
         [](const Datagram& d) { return d.type == Video && d.picture % 7 == 3; }},
        {"an audio sender that keeps no pace, audio and pictures lost", stalls,
         [](const Datagram& d) { return d.sequence % 23 == 5; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool plays : {false, true})
        {
            Member m = c.member;
            m.plays = plays;
            const Figures f = receive({m}, 6000, c.lost);
            EXPECT_EQ(f.damaged, 0) << (plays ? "playing" : "pictures only");
            EXPECT_GT(f.shown, 0);
        }
    }
}
