#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/support/PeerProcess.h"

// A video_peer process (tests/e2e/video_peer.cpp): a session client of its own that sends
// a synthetic camera picture and reports what reached its video observer.
class VideoPeer
{
public:
    using Report = std::map<std::string, double>;

    // program: the video_peer executable; role: {"--create"} or {"--join", id}.
    VideoPeer(const std::string& program, const std::vector<std::string>& role);

    // The session id once the peer's session has started; empty when it did not.
    std::string waitForSession();
    // What arrived so far (streams, pictures, width, height, psnr, sent); empty on no answer.
    Report report();
    // Polls the report until at least that many pictures arrived, up to a generous limit.
    Report waitForPictures(long pictures);
    // The exit code, or -1 when the peer has not ended within the limit.
    int quit();

private:
    PeerProcess process;
};
