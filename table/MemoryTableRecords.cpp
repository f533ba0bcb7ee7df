/*
 * Keeps variable-length records as views into owned byte blocks, with index_ holding one view per
 * record in order. room carves bytes from the current block and starts a new one when they do not
 * fit; block sizes double from 4096 up to 1 MiB, or match the record when it is larger. live_
 * counts bytes the index views, and garbage_ counts bytes it no longer views, including whole
 * blocks from AddBlock. set and erase add to garbage_, and maybeCompact packs the live records
 * into a single block once garbage_ is large enough.
 */
#include "MemoryTable.h"

#include <algorithm>
#include <cstring>

// ---- TRecordStore

namespace {
constexpr size_t kFirstBlock = 4096, kMaxBlock = size_t(1) << 20, kCompactAbove = size_t(1) << 16;
}

void TRecordStore::clear() {
    blocks_ = decltype(blocks_)();
    index_ = decltype(index_)();
    free_ = nullptr;
    left_ = lastBlock_ = live_ = garbage_ = 0;
}

char* TRecordStore::room(size_t n) {
    if (n > left_) {
        // For example, with lastBlock_ 4096 and n 10 the new block is max(10, min(8192, 1 MiB)) =
        // 8192 bytes; whatever was left in the old block goes unused.
        size_t size = std::max(n, std::min(std::max(lastBlock_ * 2, kFirstBlock), kMaxBlock));
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        left_ = lastBlock_ = size;
    }
    char* p = free_;
    free_ += n;
    left_ -= n;
    return p;
}

std::string_view TRecordStore::copy(std::string_view record) {
    // An empty record takes no bytes, and its empty view is skipped by maybeCompact.
    if (record.empty())
        return {};
    char* p = room(record.size());
    std::memcpy(p, record.data(), record.size());
    live_ += record.size();
    return {p, record.size()};
}

void TRecordStore::reserve(size_t records, size_t bytes) {
    index_.reserve(index_.size() + records);
    if (bytes > left_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        free_ = blocks_.back().get();
        left_ = lastBlock_ = bytes;
    }
}

char* TRecordStore::AddBlock(size_t size) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max<size_t>(size, 1)));
    garbage_ += size; // until records view the bytes
    return blocks_.back().get();
}

void TRecordStore::Tidy() {
    maybeCompact();
}

void TRecordStore::insert(size_t i, std::string_view record) {
    std::string_view v = copy(record);
    index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(i), v);
}

void TRecordStore::set(size_t i, std::string_view record) {
    std::string_view v = copy(record); // first: record may be a view of the old bytes
    live_ -= index_[i].size();
    garbage_ += index_[i].size();
    index_[i] = v;
    maybeCompact();
}

void TRecordStore::erase(size_t i) {
    live_ -= index_[i].size();
    garbage_ += index_[i].size();
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
    maybeCompact();
}

// Copies the live records into one block and frees the old ones.
void TRecordStore::maybeCompact() {
    // Garbage of 70000 bytes against 50000 live bytes compacts; against 80000 live bytes it does
    // not.
    if (garbage_ < kCompactAbove || garbage_ <= live_)
        return;
    auto block = std::make_unique_for_overwrite<char[]>(std::max<size_t>(live_, 1));
    char* p = block.get();
    for (auto& v : index_) {
        if (v.empty())
            continue;
        std::memcpy(p, v.data(), v.size());
        v = {p, v.size()};
        p += v.size();
    }
    blocks_.clear();
    blocks_.push_back(std::move(block));
    free_ = nullptr;
    // With left_ 0, the next room call starts a fresh block sized from lastBlock_, the live byte
    // count.
    left_ = 0;
    lastBlock_ = live_;
    garbage_ = 0;
}
