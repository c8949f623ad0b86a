// The window shell's inside, shared by its files: the shell's state
// (Shell::Impl), one connection's requests (Session) and the answers both
// build. Internal to the package.
// Thread safety: everything here belongs to the shell's I/O thread, except
// what Shell::Impl marks otherwise (its pool's calls, the launch codes and
// the counters read by Shell's methods).
#pragma once

#include <nlohmann/json.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "internal/uishell/admit.h"
#include "internal/uishell/shell.h"

namespace brisel::uishell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

// A plain-text answer, a JSON answer, and the headers every answer carries
// (with its Content-Length).
Response PlainAnswer(http::status status, std::string body);
Response JsonAnswer(const Json& j);
void CommonHeaders(Response& res);
// One chunk of a chunked body.
std::string Chunk(std::string_view data);
// The head of a 200 answer whose body is JSON lines, each sent as a chunk
// as it comes, with the headers every answer carries; "Connection: close"
// unless the connection is kept.
std::string LinesHead(bool keepAlive);

struct Shell::Impl {
  class Session;  // one connection's requests
  class Stream;   // one event stream

  Options opts;
  Expected want;
  LaunchCodes codes;
  uint16_t port = 0;
  size_t connectionCap = 0;  // set once by Start
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  // The calls' threads, made by the I/O thread before it serves (so the
  // program's start need not wait for them); poolMade opens once they are.
  std::optional<asio::thread_pool> pool;
  std::latch poolMade{1};
  std::thread thread;
  // I/O thread only: the connections, the streams, the bytes of request
  // bodies held now, the wait before the next accept after a failed one,
  // and where refused connections' leftovers are read and dropped.
  std::set<std::shared_ptr<Session>> sessions;
  std::set<std::shared_ptr<Stream>> streams;
  size_t bodiesHeld = 0;
  std::chrono::milliseconds backoff{0};
  std::array<char, 4096> scratch{};
  std::atomic<int> listeners{0};
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;

  explicit Impl(Options o) : opts(std::move(o)) {}
  // The I/O thread's life: make the calls' threads, then serve.
  void serve();
  void accept();
  void acceptFailed(const beast::error_code& ec);
  void adopt(tcp::socket sock);
  bool evictIdle();
  // A file's answer: its head, and its bytes, which live as long as the
  // program and are sent as they are, never copied (none for HEAD).
  struct FileAnswer {
    Response head;
    std::string_view bytes;
  };
  FileAnswer file(const Request& req) const;
  // The launch code's trade, with the calls sent beside it (shell.cpp).
  void launch(const std::shared_ptr<Session>& s, std::string_view body);
  void call(const std::shared_ptr<Session>& s, std::string body);
  // A batch of calls: each runs on the pool as a single call would, and its
  // answer is streamed back as a line the moment it is done.
  void calls(const std::shared_ptr<Session>& s, std::string body);
  // Runs each call of a batch on the pool and sends its line, numbered by
  // its place; the answer's head is already under way.
  void runEach(const std::shared_ptr<Session>& s, Json batch);
  // A window operation or the window's state, answered once it has run, so
  // a page that asks the state after an operation finds it done.
  void window(const std::shared_ptr<Session>& s, std::string_view body);
  void listen(tcp::socket sock);
  // Forgets an ended stream (I/O thread).
  void drop(const std::shared_ptr<Stream>& s);
  void emit(std::string line);
  // The pages listening now: streams whose page has hung up are ended
  // first, on the I/O thread, so a page that has just gone is not counted
  // even before the I/O thread has read of its going. Any thread but the
  // I/O thread.
  int liveListeners();
};

// One connection's requests (session.cpp). A request is admitted or
// refused on its head alone, before any of its body is read, and only an
// admitted one's body is held, within the shell's limits.
class Shell::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Shell::Impl& shell, tcp::socket sock);
  // Waiting for a request and never admitted: the first to go when the
  // connections run short.
  bool Evictable() const { return waiting_ && !admitted_; }
  Clock::time_point IdleSince() const { return idleSince_; }
  void Read();
  // Writes an answer (on the I/O thread) and reads the next request; with
  // `fixed`, those bytes are its body instead of the answer's own.
  void Answer(Response res, std::string_view fixed = {});
  void Close();
  // A streamed answer of `lines` lines (a batch of calls): its head is sent
  // now, each line as it comes (on the I/O thread, in any order), and once
  // the last is out the connection reads its next request.
  void BeginLines(size_t lines);
  void SendLine(std::string line);

 private:
  struct Outgoing;
  void WriteLines();
  std::string_view target() const;
  void OnHead();
  void ReadBody(size_t limit);
  void ReadRest();
  bool ownAccount();
  void Refuse(http::status status, std::string text);
  void Linger();
  void Drain();
  void release();
  void Dispatch();

  Shell::Impl& shell_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  bool waiting_ = false, admitted_ = false, peerChecked_ = false, peerOwn_ = false;
  Clock::time_point idleSince_ = Clock::now();
  size_t held_ = 0, drained_ = 0;
  // A streamed answer's bytes waiting to be written, and its lines to come.
  std::deque<std::string> lines_;
  size_t linesLeft_ = 0;
  bool writingLines_ = false, closed_ = false;
};

}  // namespace brisel::uishell
