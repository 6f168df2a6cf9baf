// A band: several members in one session, each sending camera pictures (and in one band
// playing a sine too) to all the others through a session server that loses some of what it
// relays. Every member's client numbers
// its datagrams from 0 in a series of its own, so members who joined together send the same
// numbers at once: a number one member lost is not one that arrived because another member
// used it. Each member shows whole pictures of every other member, and most of them: whole
// meaning byte for byte what a member that lost nothing shows of the same picture.
#include "tests/e2e/SessionPeer.h"
#include "tests/e2e/WallLogs.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// About 12 s of pictures from every member, 30 a second.
constexpr int CameraIntervalMs = 33;
constexpr long Pictures = 12000 / CameraIntervalMs;
constexpr int Frames = 256;
// The share of a member's pictures that the lossless member showed too, so that they could be
// judged: its decoder, busy with every member's stream, may fall behind and skip some.
constexpr double VerifiedAtLeast = 0.9;

struct Band
{
    const char* name;
    int members;
    // The members play a sine as well: their audio datagrams come between their pictures'.
    bool playing;
    // The share of the pictures it could be shown that each member shows, and of one stream.
    double shownAtLeast;
    double streamShownAtLeast;
    // Also in the sanitizer builds: one band there takes the receiver through several
    // senders' overlapping numbers, a larger one adds only time.
    bool sanitized;
    // The cameras' pace beyond 30 pictures a second (session_peer's camera options), and the
    // pictures each sends: about 12 s of them.
    std::vector<std::string> pace = {};
    long pictures = Pictures;
};

void PrintTo(const Band& b, std::ostream* out)
{
    *out << b.name;
}

class BandEndToEnd : public ::testing::TestWithParam<Band>
{
};
}

TEST_P(BandEndToEnd, EveryMemberShowsWholePicturesOfEveryOther)
{
    const Band& band = GetParam();
    if (sanitizedBuild && !band.sanitized)
        GTEST_SKIP() << "a smaller band runs in this build";
    // A lost datagram costs a stream the pictures up to its next keyframe. Seeded, though
    // which datagrams are lost still follows the order in which the members' datagrams meet.
    // The session's first participant, the lossless member, gets everything.
    RefService service({"--drop", "0.03", "--seed", "1", "--lossless-first"});
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    const std::string size = sanitizedBuild ? "160x120" : "640x480";
    std::vector<std::string> common = {"--frames", std::to_string(Frames), "--freq", "440", "--level", "0.3",
                                       "--picture", size, "--camera-interval", std::to_string(CameraIntervalMs)};
    common.insert(common.end(), band.pace.begin(), band.pace.end());
    const std::vector<std::string> role = band.playing ? std::vector<std::string>() : std::vector<std::string>{"--idle"};

    // The lossless member opens the session and is registered before anyone joins.
    WallLogs walls;
    std::vector<std::string> lossless = {SESSION_PEER, "--create", "--idle"};
    lossless.insert(lossless.end(), common.begin(), common.end());
    for (const std::string& a : walls.arguments("lossless"))
        lossless.push_back(a);
    SessionPeer observer(lossless);
    const std::string id = losslessSessionOpened(observer);
    ASSERT_EQ(6u, id.size()) << "the lossless member's session started, and it is in the session";

    std::vector<std::unique_ptr<SessionPeer>> members;
    for (int i = 0; i < band.members; ++i)
    {
        std::vector<std::string> joiner = {SESSION_PEER, "--join", id};
        joiner.insert(joiner.end(), common.begin(), common.end());
        joiner.insert(joiner.end(), role.begin(), role.end());
        for (const std::string& a : walls.arguments("member" + std::to_string(i)))
            joiner.push_back(a);
        members.push_back(std::make_unique<SessionPeer>(joiner));
        ASSERT_EQ(id, members.back()->waitForSession());
    }
    // All registered with the session server (pings are answered after the registration),
    // and playing, hearing the others, before any camera starts: every stream's first
    // picture, a keyframe, goes to every member.
    for (auto& m : members)
    {
        const Report joined = m->reportWhen(
            [&](const Report& r) { return r.at("pings") >= 1 && (!band.playing || r.at("pulls") > 0); }, 30);
        ASSERT_FALSE(joined.empty());
        ASSERT_GE(joined.at("pings"), 1) << "every member is in the session";
        if (band.playing)
        {
            ASSERT_GT(joined.at("pulls"), 0) << "every member hears the others";
        }
    }

    // A camera's stream id is the tick of its first picture: cameras started in the same
    // millisecond would send under one id, as one stream.
    const long pictures = band.pictures;
    for (auto& m : members)
    {
        m->command("camera " + std::to_string(pictures));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pictures * CameraIntervalMs));
    for (auto& m : members)
    {
        const Report sent = m->reportWhen([&](const Report& r) { return r.at("sent") >= pictures; }, 60);
        ASSERT_FALSE(sent.empty());
        ASSERT_EQ(pictures, sent.at("sent")) << "every camera sent all its pictures";
    }

    const long others = band.members - 1;
    for (size_t i = 0; i < members.size(); ++i)
    {
        const Report shown = members[i]->reportWhenSettled("pictures", double(others * pictures));
        ASSERT_FALSE(shown.empty());
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "member %zu: %.0f streams, shown %.0f of %ld, fewest of a stream %.0f, worst PSNR %.1f dB", i,
                      shown.at("streams"), shown.at("pictures"), others * pictures, shown.at("fewest"),
                      shown.at("psnr"));
        std::printf("%s: %s\n", band.name, figures);
        EXPECT_EQ(others, shown.at("streams")) << "a camera of every other member; " << figures;
        EXPECT_GT(shown.at("psnr"), 25.0) << "pictures shown whole; " << figures;
        // The shares shown depend on which datagrams are lost and on how busy the machine is:
        // each bound sits well below the least of 20 runs on two busy cores, so that only a
        // starved stream fails it. A playing member's lost audio datagram between two
        // pictures cannot be told from a lost picture, so the picture after it is marked and
        // its stream waits for the next keyframe: playing members show fewer.
        if (!sanitizedBuild)
        {
            EXPECT_GE(shown.at("pictures"), std::ceil(band.shownAtLeast * others * pictures)) << figures;
            EXPECT_GE(shown.at("fewest"), std::ceil(band.streamShownAtLeast * pictures))
                << "every stream shown; " << figures;
        }
    }

    // The still part alone looks right on a picture decoded on a missing reference: each
    // shown picture is compared whole with the lossless member's.
    for (auto& m : members)
        EXPECT_EQ(0, m->quit());
    ASSERT_EQ(0, observer.quit());
    const WallRecord reference = walls.read("lossless");
    WallLogs::expectReadable(reference);
    for (size_t i = 0; i < members.size(); ++i)
        WallLogs::expectWhole(std::string(band.name) + ": member " + std::to_string(i),
                              walls.read("member" + std::to_string(i)), reference, VerifiedAtLeast);
}

INSTANTIATE_TEST_SUITE_P(Bands, BandEndToEnd,
                         // Least of 20 runs on two busy cores, of all pictures and of one
                         // stream: three members 69 % and 63 %, four 59 % and 57 %, three playing
                         // 34 % and 29 %, late keyframes 38 % and 31 %, changing pace 25 % and 23 %.
                         ::testing::Values(Band{"ThreeMembers", 3, false, 0.55, 0.5, true},
                                           Band{"FourMembers", 4, false, 0.45, 0.4, false},
                                           Band{"ThreeMembersPlaying", 3, true, 0.25, 0.22, false},
                                           // A picture that took long to encode leaves late, and
                                           // the next one on time: a lost picture after it may
                                           // look like none lost. Every tenth picture, the
                                           // sender's keyframes.
                                           Band{"ThreeMembersPlayingLateKeyframes", 3, true, 0.28, 0.22, false,
                                                {"--late-every", "10", "--late-ms", "22"}},
                                           // Cameras going from 30 to 15 pictures a second and
                                           // back every 8 pictures: no interval between two
                                           // pictures tells whether one was lost between them.
                                           // Half the time at 15 a second, a loss costs twice as
                                           // long until the next keyframe.
                                           Band{"ThreeMembersPlayingPaceChanges", 3, true, 0.18, 0.15, false,
                                                {"--camera-interval2", "66", "--pace-switch-every", "8"}, 240}),
                         [](const ::testing::TestParamInfo<Band>& info) { return std::string(info.param.name); });
