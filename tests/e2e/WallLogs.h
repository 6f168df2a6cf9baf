#pragma once

#include "tests/e2e/SessionPeer.h"
#include "tests/support/WallRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// The wall records that a test's peers write as they end (--wall-log), in a folder of the
// test's own, and how a member's wall compares with that of the lossless member: a member
// the session server spares every impairment, idle, with a wall and no camera.
class WallLogs
{
public:
    WallLogs()
    {
        std::string pattern = ::testing::TempDir() + "walls.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
        else
            ADD_FAILURE() << "no folder for the wall records";
    }
    ~WallLogs()
    {
        for (const std::string& file : written)
            std::remove(file.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
    }
    WallLogs(const WallLogs&) = delete;
    WallLogs& operator=(const WallLogs&) = delete;

    // The peer's arguments for a record of that name.
    std::vector<std::string> arguments(const std::string& name)
    {
        written.push_back(folder + "/" + name);
        return {"--wall-log", written.back()};
    }

    // The record the peer of that name wrote; a failure when there is none.
    WallRecord read(const std::string& name) const
    {
        WallRecord record;
        EXPECT_TRUE(record.load(folder + "/" + name)) << "the wall record " << name;
        return record;
    }

    // Expects every picture the member showed whole, and most of them checked: a picture the
    // lossless member did not show cannot be told whole or damaged. Prints the figures.
    static void expectWhole(const std::string& member, const WallRecord& wall, const WallRecord& lossless,
                            double verifiedAtLeast)
    {
        const WallComparison c = compareWalls(wall, lossless);
        std::printf("%s: %s\n", member.c_str(), c.figures().c_str());
        EXPECT_EQ(0, c.damaged) << member << " showed damaged pictures; " << c.figures();
        EXPECT_GE(c.verifiedShare(), verifiedAtLeast) << member << ": too few pictures checked; " << c.figures();
    }

    // The lossless member reads every code it shows: codes that do not survive the codec would
    // make every comparison fail or pass for the wrong reason.
    static void expectReadable(const WallRecord& lossless)
    {
        std::printf("lossless member: showed %zu, unreadable %ld\n", lossless.pictures.size(), lossless.unreadable());
        EXPECT_FALSE(lossless.pictures.empty()) << "the lossless member showed pictures";
        EXPECT_EQ(0, lossless.unreadable()) << "the lossless member read every picture's code";
    }

private:
    std::string folder;
    std::vector<std::string> written;
};

// Waits until the lossless member's session runs and the session server has registered it,
// so that it is the session's first participant: the session's id, or empty when either
// did not happen.
inline std::string losslessSessionOpened(SessionPeer& observer)
{
    const std::string id = observer.waitForSession();
    if (id.size() != 6)
        return std::string();
    const Report registered = observer.reportWhen([](const Report& r) { return r.at("pings") >= 1; }, 30);
    return !registered.empty() && registered.at("pings") >= 1 ? id : std::string();
}
