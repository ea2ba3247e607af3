// A map of bounded size that forgets the entry used least recently when a
// new one would exceed its capacity.
#pragma once

#include <QHash>

#include <cstddef>
#include <list>
#include <utility>

template <class Key, class T>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // The value for key, now the most recently used, or null.
    const T* find(const Key& key) {
        const auto it = index_.constFind(key);
        if (it == index_.constEnd()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it.value());
        return &entries_.front().second;
    }

    bool contains(const Key& key) const { return index_.contains(key); }

    void insert(const Key& key, T value) {
        const auto it = index_.constFind(key);
        if (it != index_.constEnd()) {
            it.value()->second = std::move(value);
            entries_.splice(entries_.begin(), entries_, it.value());
            return;
        }
        entries_.emplace_front(key, std::move(value));
        index_.insert(key, entries_.begin());
        if (entries_.size() > capacity_) {
            index_.remove(entries_.back().first);
            entries_.pop_back();
        }
    }

    void clear() {
        index_.clear();
        entries_.clear();
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    using Entries = std::list<std::pair<Key, T>>;
    std::size_t capacity_;
    Entries entries_;
    QHash<Key, typename Entries::iterator> index_;
};
