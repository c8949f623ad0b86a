#include "internal/store/backlog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brisel::store {
namespace {

template <class T>
void Put(std::string& to, T v) {
  to.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutText(std::string& to, std::string_view s) {
  Put(to, static_cast<uint32_t>(s.size()));
  to.append(s);
}

template <class T>
T Get(const std::string& from, size_t& at) {
  T v;
  std::memcpy(&v, from.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

void GetText(const std::string& from, size_t& at, std::string& out) {
  const auto n = Get<uint32_t>(from, at);
  out.assign(from, at, n);
  at += n;
}

constexpr size_t kFixed = sizeof(int64_t) * 4 + sizeof(uint16_t) + sizeof(uint32_t) * 5;

}  // namespace

bool Backlog::Push(const decision::Event& e) {
  const size_t size =
      kFixed + e.Action.size() + e.Domain.size() + e.Rule.size() + e.ListName.size() + e.Client.size();
  if (bytes_ + size > max_) return false;
  if (chunks_.empty() || chunks_.back().size() + size > kChunk) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunk, size));
  }
  std::string& to = chunks_.back();
  Put(to, e.Time.UnixSeconds());
  Put(to, static_cast<int64_t>(e.Time.Nanos()));
  Put(to, e.Elapsed.Nanoseconds());
  Put(to, e.ListID);
  Put(to, e.QType);
  PutText(to, e.Action);
  PutText(to, e.Domain);
  PutText(to, e.Rule);
  PutText(to, e.ListName);
  PutText(to, e.Client);
  bytes_ += size;
  count_++;
  return true;
}

bool Backlog::Pop(decision::Event& out) {
  if (count_ == 0) return false;
  if (read_ == chunks_.front().size()) {
    chunks_.pop_front();
    read_ = 0;
  }
  const std::string& from = chunks_.front();
  const size_t start = read_;
  const auto secs = Get<int64_t>(from, read_);
  const auto nanos = Get<int64_t>(from, read_);
  out.Time = Time::Unix(secs, nanos);
  out.Elapsed = Duration(Get<int64_t>(from, read_));
  out.ListID = Get<int64_t>(from, read_);
  out.QType = Get<uint16_t>(from, read_);
  GetText(from, read_, out.Action);
  GetText(from, read_, out.Domain);
  GetText(from, read_, out.Rule);
  GetText(from, read_, out.ListName);
  GetText(from, read_, out.Client);
  bytes_ -= read_ - start;
  count_--;
  if (count_ == 0) {
    chunks_.clear();
    read_ = 0;
  }
  return true;
}

}  // namespace brisel::store
