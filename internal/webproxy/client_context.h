// The context of one request on a client's connection: it ends when its
// parent does, or as soon as the client's side of the connection goes away
// (closed or reset), so a wait made on the client's behalf stops once there
// is nobody left to answer.
// Thread safety: a ClientContext is owned by the thread serving the
// connection; its watch runs on a thread of its own, ended by the
// destructor. Get() is safe for concurrent use, as any Context.
#pragma once

#include <thread>

#include "internal/base/context.h"
#include "internal/base/file.h"

namespace brisel::webproxy {

class ClientContext {
 public:
  // Watches fd (the client's socket, which must outlive this object) until
  // destruction.
  ClientContext(const Context& parent, int fd);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  const Context& Get() const { return ctx_; }

 private:
  void watch(int fd);

  Context ctx_;
  UniqueFd wake_;  // written by the destructor to end the watch
  std::thread watcher_;
};

}  // namespace brisel::webproxy
