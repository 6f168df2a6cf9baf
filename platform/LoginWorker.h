#pragma once
#include <functional>
#include <memory>

// Runs the stored login's key-ring calls on a thread of its own, one after another in the order
// posted: storing may make the key ring ask the user (an unlock prompt) and wait for the answer,
// which must hold up no one else. The thread ends whenever nothing is left to do.
// libsecret's prompts cannot be cancelled, so a call waiting for the user can outlive the
// worker's owner: the destructor waits a little for it, then leaves it to end by itself (or with
// the process); from then on nothing is reported.
class LoginWorker
{
public:
    LoginWorker();
    ~LoginWorker();

    LoginWorker(const LoginWorker&) = delete;
    LoginWorker& operator=(const LoginWorker&) = delete;

    // Runs work on the worker's thread after everything posted before it, then done on that
    // thread, unless the worker has been destroyed meanwhile. done must be short: the
    // destructor waits for it.
    void post(std::function<void()> work, std::function<void()> done);

    // True while nothing posted is left to run (done included).
    bool isIdle() const;

    struct State;

private:
    std::shared_ptr<State> state;
};
