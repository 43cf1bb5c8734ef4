#pragma once
// The open ports or channels of a device library, by handle: shared so that a call in
// progress keeps its entry alive while another thread closes it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vlx {

template <typename Entry>
class OpenTable {
public:
    std::shared_ptr<Entry> find(uint32_t key) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : it->second;
    }

    size_t size() const
    {
        std::lock_guard lock(m_lock);
        return m_entries.size();
    }

    // Adds under `key`; an entry already there stays.
    void add(uint32_t key, std::shared_ptr<Entry> entry)
    {
        std::lock_guard lock(m_lock);
        m_entries.emplace(key, std::move(entry));
    }

    // Adds under the next unused key (never 0) and returns that key.
    uint32_t addWithNewKey(std::shared_ptr<Entry> entry)
    {
        std::lock_guard lock(m_lock);
        while (m_nextKey == 0 || m_entries.count(m_nextKey)) ++m_nextKey;
        const uint32_t key = m_nextKey++;
        m_entries.emplace(key, std::move(entry));
        return key;
    }

    // Removes the entry and hands it back; null when there is none.
    std::shared_ptr<Entry> take(uint32_t key)
    {
        std::lock_guard lock(m_lock);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return nullptr;
        auto entry = std::move(it->second);
        m_entries.erase(it);
        return entry;
    }

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<Entry>> m_entries;
    uint32_t m_nextKey = 1;
};

} // namespace vlx
