#include "platform/PlatformThread.h"

#include <algorithm>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Platform.h"

struct PlatformThread::Gate
{
    enum class Decision { Waiting, Run, Cancel };

    std::mutex mutex;
    std::condition_variable changed;
    Decision decision = Decision::Waiting;
    bool idReported = false;
    uint32_t threadId = 0;
    Entry entry = nullptr;
    void* argument = nullptr;
};

namespace
{
void* gatedThreadMain(void* raw)
{
    std::unique_ptr<std::shared_ptr<PlatformThread::Gate>> holder(
        static_cast<std::shared_ptr<PlatformThread::Gate>*>(raw));
    std::shared_ptr<PlatformThread::Gate> gate = *holder;
    holder.reset();

    PlatformThread::Entry entry;
    void* argument;
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->threadId = uint32_t(syscall(SYS_gettid));
        gate->idReported = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->decision != PlatformThread::Gate::Decision::Waiting; });
        if (gate->decision == PlatformThread::Gate::Decision::Cancel)
            return nullptr;
        entry = gate->entry;
        argument = gate->argument;
    }
    // The gate is not needed any more; drop it before the entry so that an entry that
    // never returns keeps nothing alive.
    gate.reset();
    entry(argument);
    return nullptr;
}
}

std::unique_ptr<PlatformThread> PlatformThread::createSuspended(Entry entry, void* argument, uint32_t stackSize)
{
    auto gate = std::make_shared<Gate>();
    gate->entry = entry;
    gate->argument = argument;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0)
        pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));

    auto* holder = new std::shared_ptr<Gate>(gate);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, &gatedThreadMain, holder);
    pthread_attr_destroy(&attributes);
    if (result != 0)
    {
        delete holder;
        return nullptr;
    }

    uint32_t threadId;
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->idReported; });
        threadId = gate->threadId;
    }
    return std::unique_ptr<PlatformThread>(new PlatformThread(std::move(gate), threadId));
}

PlatformThread::PlatformThread(std::shared_ptr<Gate> g, uint32_t id) : gate(std::move(g)), threadId(id)
{
}

PlatformThread::~PlatformThread()
{
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->decision == Gate::Decision::Waiting)
    {
        gate->decision = Gate::Decision::Cancel;
        gate->changed.notify_all();
    }
}

bool PlatformThread::setPriority(int priority)
{
    rlimit limit{};
    const rlim_t allowed = getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
    // Round-robin rather than FIFO: engine threads of one level take turns, so a busy
    // worker cannot shut out its siblings. A low level keeps the audio device's thread
    // (JACK's runs far higher) above them.
    const int level = std::clamp(priority, 1, 99);
    const int granted = allowed >= rlim_t(level) ? level : int(allowed);
    bool raised = false;
    if (granted > 0)
    {
        sched_param parameter{};
        parameter.sched_priority = granted;
        raised = sched_setscheduler(pid_t(threadId), SCHED_RR, &parameter) == 0;
    }
    static std::once_flag reported;
    std::call_once(reported, [&] {
        Platform::debugOutput(raised ? "engine threads run at real-time priority " + std::to_string(granted)
                                           + " (round-robin)"
                                     : "engine threads run at normal priority: no real-time priority allowed (RLIMIT_RTPRIO "
                                           + std::to_string(allowed) + ")");
    });
    return raised;
}

bool PlatformThread::resume()
{
    // Once the gate opens, the thread may run to its end and have this handle destroyed
    // before we return: from then on only the local copy of the gate is used.
    std::shared_ptr<Gate> keep = gate;
    std::lock_guard<std::mutex> lock(keep->mutex);
    if (keep->decision != Gate::Decision::Waiting)
        return false;
    keep->decision = Gate::Decision::Run;
    keep->changed.notify_all();
    return true;
}
