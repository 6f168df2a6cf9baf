/*
 * Runs queued jobs in order on a detached thread that lasts only while there is work. Queue, flags
 * and lock sit in a State owned jointly by the worker and its thread, so a thread that outlives
 * the worker still has valid memory. post starts a thread when none is running.
 */
#include "platform/LoginWorker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
// How long the destructor waits for a call in progress: a store that needs no prompt is done
// long before, one waiting for the user is left behind.
constexpr std::chrono::milliseconds closeWait(2000);
} // namespace

struct LoginWorker::State
{
    std::mutex lock;
    std::condition_variable idle;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs;
    bool running = false;
    bool closed = false;

    static void run(const std::shared_ptr<State>& state)
    {
        std::unique_lock<std::mutex> guard(state->lock);
        while (! state->jobs.empty())
        {
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            guard.unlock();
            job.first();
            guard.lock();
            // done runs under the lock, so it cannot overlap the destructor; calling post or
            // isIdle from it would deadlock. After closing, queued work still runs, without its
            // done.
            if (! state->closed)
                job.second();
        }
        // Cleared under the same lock hold that found the queue empty, so post cannot leave a job
        // behind with no thread.
        state->running = false;
        state->idle.notify_all();
    }
};

LoginWorker::LoginWorker() : state(std::make_shared<State>())
{
}

LoginWorker::~LoginWorker()
{
    std::unique_lock<std::mutex> guard(state->lock);
    state->closed = true;
    state->idle.wait_for(guard, closeWait, [this] { return ! state->running; });
}

void LoginWorker::post(std::function<void()> work, std::function<void()> done)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->jobs.emplace_back(std::move(work), std::move(done));
    if (state->running)
        return;
    state->running = true;
    std::thread([state = state] { State::run(state); }).detach();
}

bool LoginWorker::isIdle() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return ! state->running;
}
