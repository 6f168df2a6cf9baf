#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Objects keyed by channel id that one owner thread (the message thread) adds and removes
// while other threads (the audio and network threads) borrow them. The map lock is held only
// for a lookup, an insertion or an erasure, never across work and never while allocating; an
// erased object goes back to its owner only once no thread borrows it any more, so its
// destructor runs on the owner's thread.
template <typename T>
class ChannelRegistry
{
    struct Entry
    {
        explicit Entry(std::unique_ptr<T> o) : object(std::move(o)) {}
        std::unique_ptr<T> object;
        std::atomic<int> users{0};
    };
    using Map = std::map<uint32_t, Entry>;

public:
    // A borrowed object; the borrow ends with the handle.
    class Borrowed
    {
    public:
        Borrowed() = default;
        explicit Borrowed(Entry* e) : entry(e) {}
        Borrowed(Borrowed&& other) noexcept : entry(other.entry) { other.entry = nullptr; }
        Borrowed& operator=(Borrowed&&) = delete;
        Borrowed(const Borrowed&) = delete;
        ~Borrowed()
        {
            if (entry != nullptr)
                entry->users.fetch_sub(1, std::memory_order_release);
        }
        explicit operator bool() const { return entry != nullptr; }
        T* operator->() const { return entry->object.get(); }
        T& operator*() const { return *entry->object; }

    private:
        Entry* entry = nullptr;
    };

    // Any thread: the object of the id, or an empty handle.
    Borrowed borrow(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(mapLock);
        auto found = entries.find(id);
        if (found == entries.end())
            return {};
        found->second.users.fetch_add(1, std::memory_order_acquire);
        return Borrowed(&found->second);
    }

    // Owner thread. An object already held under the id is taken out first and returned.
    std::unique_ptr<T> insert(uint32_t id, std::unique_ptr<T> object)
    {
        std::unique_ptr<T> previous = take(id);
        Map single;
        single.try_emplace(id, std::move(object));
        auto node = single.extract(single.begin());
        std::lock_guard<std::mutex> guard(mapLock);
        entries.insert(std::move(node));
        return previous;
    }

    // Owner thread: erases the id and hands its object back once nobody borrows it.
    std::unique_ptr<T> take(uint32_t id)
    {
        typename Map::node_type node;
        {
            std::lock_guard<std::mutex> guard(mapLock);
            auto found = entries.find(id);
            if (found == entries.end())
                return nullptr;
            node = entries.extract(found);
        }
        // A borrow lasts one chain pass or one meter update.
        while (node.mapped().users.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
        return std::move(node.mapped().object);
    }

    // Owner thread only: only the owner changes the map, so it reads it without the lock.
    T* find(uint32_t id) const
    {
        auto found = entries.find(id);
        return found == entries.end() ? nullptr : found->second.object.get();
    }
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (const auto& entry : entries)
            visit(entry.first, *entry.second.object);
    }
    bool empty() const { return entries.empty(); }
    size_t size() const { return entries.size(); }
    // Owner thread: the lowest id held, to empty the registry one take at a time.
    uint32_t firstId() const { return entries.begin()->first; }

private:
    Map entries;
    std::mutex mapLock;
};
