// DNS-over-HTTPS upstream (RFC 8484): POST of application/dns-message over
// HTTP/2. One thread drives a curl multi handle, so every query shares one
// multiplexed connection; callers hand requests over and wait for them, or
// are called back from that thread.
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/base/text.h"
#include "internal/dnsproxy/endpoint.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/upstream_internal.h"

namespace brisel::dnsproxy {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Request {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  std::string body;
  Packet response;
  std::string content_type;
  CURLcode result = CURLE_OK;
  long status = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Set for an exchange that does not wait: run once it is done.
  std::function<void()> then;

  ~Request() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
  void Finish(CURLcode rc) {
    if (rc == CURLE_OK) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      char* ct = nullptr;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &ct);
      if (ct) content_type = ct;
    }
    {
      std::lock_guard lock(mu);
      result = rc;
      done = true;
      cv.notify_all();
    }
    if (then) then();
  }
};

// What the curl thread works on, shared with it. An answer's callback runs
// on that thread, and when it lets go of the upstream's last owner the
// upstream is destroyed there: it cannot join the thread it is on, so it
// leaves the thread to finish on this state alone, which lives as long as
// either of them.
struct Core {
  explicit Core(std::string u) : url(std::move(u)) {}
  ~Core() { curl_multi_cleanup(multi); }
  const std::string url;
  CURLM* multi = nullptr;
  std::mutex mu;
  std::deque<std::shared_ptr<Request>> incoming;  // under mu
  bool closed = false;                            // under mu
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  if (r->response.size() + size * n > 65535) return 0;  // no DNS message is larger
  r->response.insert(r->response.end(), data, data + size * n);
  return size * n;
}

class DoHUpstream final : public Upstream {
 public:
  DoHUpstream(std::string addr, std::string url, Endpoint ep, const UpstreamOptions& opts)
      : addr_(std::move(addr)), ep_(std::move(ep)), opts_(opts), core_(std::make_shared<Core>(std::move(url))) {
    GlobalInit();
    core_->multi = curl_multi_init();
    curl_multi_setopt(core_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    thread_ = std::thread([core = core_] { Loop(*core); });
  }
  ~DoHUpstream() override { (void)Close(); }

  Result<Packet> Exchange(const Packet& query) override {
    auto req = std::make_shared<Request>();
    if (auto st = Start(req, query); !st) return Fail(st.error());
    {
      std::unique_lock lock(req->mu);
      req->cv.wait(lock, [&] { return req->done; });
    }
    return Check(core_->url, *req, query);
  }

  // The same request on the same connection; the answer is checked and
  // handed on by the curl thread.
  void ExchangeAsync(Packet query, ExchangeDone done) override {
    auto req = std::make_shared<Request>();
    auto q = std::make_shared<Packet>(std::move(query));
    auto tell = std::make_shared<ExchangeDone>(std::move(done));
    Request* r = req.get();
    req->then = [core = core_, r, q, tell] { (*tell)(Check(core->url, *r, *q)); };
    if (auto st = Start(req, *q); !st) {
      req->then = nullptr;
      (*tell)(Fail(st.error()));
    }
  }

  std::string Address() const override { return addr_; }

  Status Close() override {
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return Ok();
      core_->closed = true;
    }
    curl_multi_wakeup(core_->multi);
    if (!thread_.joinable()) return Ok();
    // Closed from an answer's callback on the curl thread itself: that
    // thread ends its loop on the shared state once the callback returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
    return Ok();
  }

 private:
  // Prepares the request and hands it to the curl thread.
  Status Start(const std::shared_ptr<Request>& req, const Packet& query) {
    auto ips = ep_.IPs();
    if (!ips) return Fail(ips.error());
    if (auto st = Prepare(*req, query, *ips); !st) return st;
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return Fail(Error("upstream closed"));
      core_->incoming.push_back(req);
    }
    curl_multi_wakeup(core_->multi);
    return Ok();
  }

  Status Prepare(Request& r, const Packet& query, const std::vector<std::string>& ips) {
    r.easy = curl_easy_init();
    if (!r.easy) return Fail(Error("curl_easy_init failed"));
    // RFC 8484 asks for ID 0 so that answers cache well in HTTP caches.
    r.body.assign(query.begin(), query.end());
    r.body[0] = r.body[1] = 0;
    std::string resolve = fmt::format("{}:{}:", ep_.Host(), ep_.Port());
    for (size_t i = 0; i < ips.size(); i++) {
      resolve += (i ? "," : "") + (ips[i].find(':') != std::string::npos ? "[" + ips[i] + "]" : ips[i]);
    }
    if (!IsIP(ep_.Host())) r.resolve = curl_slist_append(nullptr, resolve.c_str());
    r.headers = curl_slist_append(r.headers, "Content-Type: application/dns-message");
    r.headers = curl_slist_append(r.headers, "Accept: application/dns-message");
    CURL* e = r.easy;
    curl_easy_setopt(e, CURLOPT_URL, core_->url.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers);
    if (r.resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, r.resolve);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opts_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.Nanoseconds() / 1000000));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "brisel");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
    return Ok();
  }

  static Result<Packet> Check(const std::string& url, Request& r, const Packet& query) {
    if (r.result != CURLE_OK) {
      return Fail(Errorf("requesting {}: {}", url, curl_easy_strerror(r.result)));
    }
    if (r.status != 200) return Fail(Errorf("requesting {}: HTTP status {}", url, r.status));
    Packet answer = std::move(r.response);
    if (answer.size() < kHeaderSize) return Fail(Errorf("requesting {}: short answer", url));
    Put16(answer.data(), Get16(query.data()));
    if (!Matches(query, answer)) return Fail(Errorf("requesting {}: answer does not match", url));
    return answer;
  }

  static void Loop(Core& c) {
    std::map<CURL*, std::shared_ptr<Request>> active;
    for (;;) {
      std::deque<std::shared_ptr<Request>> fresh;
      bool closed;
      {
        std::lock_guard lock(c.mu);
        fresh.swap(c.incoming);
        closed = c.closed;
      }
      for (auto& r : fresh) {
        if (closed) {
          r->Finish(CURLE_ABORTED_BY_CALLBACK);
          continue;
        }
        curl_multi_add_handle(c.multi, r->easy);
        active[r->easy] = r;
      }
      if (closed) break;
      int running = 0;
      curl_multi_perform(c.multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(c.multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = active.find(m->easy_handle);
        curl_multi_remove_handle(c.multi, m->easy_handle);
        if (it == active.end()) continue;
        it->second->Finish(m->data.result);
        active.erase(it);
      }
      curl_multi_poll(c.multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [e, r] : active) {
      curl_multi_remove_handle(c.multi, e);
      r->Finish(CURLE_ABORTED_BY_CALLBACK);
    }
  }

  std::string addr_;
  Endpoint ep_;
  UpstreamOptions opts_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

Result<UpstreamPtr> NewDoHUpstream(std::string addr, std::string url, Endpoint ep,
                                   const UpstreamOptions& opts) {
  return UpstreamPtr(std::make_shared<DoHUpstream>(std::move(addr), std::move(url), std::move(ep), opts));
}

}  // namespace brisel::dnsproxy
