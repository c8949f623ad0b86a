// The interface's window shell on this build: the embedded front-end served
// on 127.0.0.1 at a port the system picks, and the page's calls to the
// bound methods. The page's address carries a one-time launch code in its
// fragment (never sent in a request line, never logged); the page trades it
// for the per-run token once and sends the token back in the X-Brisel-Token
// header of every call (see admit.h for the checks). A connection from
// another account is refused whatever it carries. Every request is admitted
// or refused on its head, before its body is read; the connections, the
// bytes each holds and the bytes of bodies in all are bounded, and a
// connection that never proved itself is the first to go when they run
// short.
//   GET  /<file>          the front-end's files ("/" is index.html), with a
//                         content-security policy allowing no inline script
//                         and connections to the shell only
//   POST /api/launch      {"code": launch code} -> {"token": the token}, once
//                         per code; a JSON answer no other origin can read.
//                         With "calls" (as /api/calls takes them) beside the
//                         code, a stream of lines: {"token"} first, then
//                         {"i": index, "result"|"error"} for each call as
//                         it is done
//   POST /api/call        {"method": name, "args": v} -> {"result": v}
//                         or {"error": text} (an unknown method too)
//   POST /api/events      a stream of JSON lines {"event", "data"}: what
//                         Emit sends (tray events, the window's state)
//   POST /api/window      {"op": name}: a window operation of the page's
//                         title bar (minimise, maximise, close, show,
//                         edges-on, edges-off), answered once it has run;
//                         {"op": "state"} -> the window's state as
//                         windowState gives it ({"maximised": bool})
// Calls run on a pool of their own threads, so a slow one holds no other
// and never the listener.
// Thread safety: Start returns a Shell whose methods are safe from any
// thread; the Options' callbacks are called on the pool's threads, several
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::uishell {

// A bound method: its arguments as the call sent them (an empty list when
// it sent none) in; its result, or an error whose text the page's call
// rejects with.
using Method = std::function<Result<Json>(const Json& args)>;
using Methods = std::map<std::string, Method, std::less<>>;

struct Options {
  Methods methods;
  // The front-end's file of a path without its leading slash ("index.html");
  // empty when there is none. Its bytes are sent as they are, so they stay
  // valid while the shell runs (the program's own, laid in at build time).
  std::function<std::string_view(std::string_view path)> files;
  // A window operation the page asked for.
  std::function<void(std::string_view op)> window;
  // The window's state as the page asks for it; none answers {}.
  std::function<Json()> windowState;
  int callThreads = 8;
  // The largest call body accepted, and the call bodies held at once.
  size_t bodyLimit = 4 << 20;
  size_t bodiesLimit = 16 << 20;
  // The most connections open at once (lowered to a quarter of the
  // descriptors the process may open).
  size_t connectionLimit = 256;
};

class Shell {
 public:
  // Listens on 127.0.0.1 at a port the system picks. Errors: "the window
  // shell cannot listen: <cause>", "the random source failed".
  [[nodiscard]] static Result<std::unique_ptr<Shell>> Start(Options opts);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:<port>".
  const std::string& Origin() const;
  // The page's address with a fresh one-time launch code in its fragment:
  // worthless once the page has used it, and to another account always.
  // Shown to the person or handed to the browser; never logged.
  std::string PageURL();
  // Sends one event to every page listening.
  void Emit(std::string_view event, const Json& data);
  // How many pages are listening for events now: a page that has hung up
  // is not counted, even one whose going the shell has not yet read. Not
  // from a method or window callback's own thread of the I/O loop (none
  // runs there).
  int Listeners() const;
  // Stops listening, ends the streams and waits for calls in progress.
  void Stop();

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Readies the random source the token and the launch codes come from: its
// first use reads the system's OpenSSL configuration and seeds itself,
// several ms, so the program's start runs this on a thread of its own
// beside its other work and Start finds it ready. Any thread, any number of
// times.
void PrepareRandom();

// The content type of a front-end file by its ending.
std::string_view ContentType(std::string_view path);
// The headers every answer carries, and the page's content-security policy.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace brisel::uishell
