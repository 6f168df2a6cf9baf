// A request whose cancel check turns true is abandoned: the thread that made it is not held
// until the service answers (here it never would within the test's time).
#include "engine/service/RestClient.h"
#include "tests/support/RefService.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
const CurlGlobal curlGlobal;
}

TEST(RestClientCancel, ACancelledRequestFailsWithoutWaitingForTheReply)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();

    // Unaffected while the check says no.
    PublicSessionList list;
    EXPECT_TRUE(RestClient([] { return false; }).getPublicSessions(list));

    ASSERT_TRUE(service.delayNextRequest(3600 * 1000));
    const int before = service.lastRequest().count;
    std::atomic<bool> cancelled { false };
    // Cancels once the request has reached the service.
    const bool answered = RestClient([&] {
        if (service.lastRequest().count > before)
            cancelled = true;
        return cancelled.load();
    }).getPublicSessions(list);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(cancelled);
}
