// The content filter's ad-blocking rule engine: network rules (block and
// exception rules on request addresses, with their options and page flags)
// and cosmetic rules (selectors to hide on a page) from lists written in the
// EasyList syntax. An Engine is built once from a set of lists and only read
// afterwards; a new set of lists means a new Engine.
// Thread safety: a finished Engine is immutable and may be asked from any
// number of threads at once; a Builder belongs to one thread.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::adfilter {

// One request type bit per request; options name sets of them.
using RequestType = uint32_t;
inline constexpr RequestType ReqDocument = 1;
inline constexpr RequestType ReqSubdocument = 2;
inline constexpr RequestType ReqScript = 4;
inline constexpr RequestType ReqStylesheet = 8;
inline constexpr RequestType ReqImage = 16;
inline constexpr RequestType ReqFont = 32;
inline constexpr RequestType ReqMedia = 64;
inline constexpr RequestType ReqXHR = 128;
inline constexpr RequestType ReqWebSocket = 256;
inline constexpr RequestType ReqPing = 512;
inline constexpr RequestType ReqObject = 1024;
inline constexpr RequestType ReqOther = 2048;
inline constexpr RequestType ReqPopup = 4096;

// One request as the proxy sees it. The texts are views: they must outlive
// the Match call, nothing more.
struct Request {
  std::string_view URL;         // scheme, host, port, path and query as sent
  std::string_view Host;        // empty: taken from URL, lower case
  RequestType Type = ReqOther;  // exactly one bit
  std::string_view SourceHost;  // the page's host, empty when unknown
  std::string_view SourceURL;   // the page's address, empty when unknown
  bool ThirdParty = false;      // the request goes to another site than the page
  std::string_view Method;      // empty counts as GET
};

// Which cosmetic rules a page may get.
using CosmeticOption = uint8_t;
inline constexpr CosmeticOption CosmeticGeneric = 1;
inline constexpr CosmeticOption CosmeticSpecific = 2;

// The verdict for one request. Rule views the engine's own text and stays
// valid as long as the engine does.
struct MatchResult {
  bool Blocked = false;
  std::string_view Rule;  // the deciding rule's text, empty when none concerned the request
  int List = 0;           // that rule's list id, 0 when Rule is empty
  CosmeticOption Cosmetic = CosmeticGeneric | CosmeticSpecific;
};

// One step of a procedural selector, carried out by the page script.
struct ProcSel;
struct ProcOp {
  std::string Kind;              // "text", "has", "not" or "up"
  std::string Text;              // "text": text to contain, or /pattern/flags
  std::shared_ptr<ProcSel> Sub;  // "has" and "not": the inner selector
  int N = 0;                     // "up" by count: levels to climb, 1 to 256
  std::string Up;                // "up" by selector: the ancestor to climb to
};

// A procedural selector: the plain CSS part gives the starting elements,
// the steps narrow or move them in order.
struct ProcSel {
  std::string CSS;
  std::vector<ProcOp> Ops;
  bool plain() const { return Ops.empty(); }
};

// The compact JSON form ({"c":..,"o":[{"k":..}]}), with <, > and & escaped
// so the text can sit inside a page's script.
std::string ProcSelJSON(const ProcSel& p);
// A JSON string with <, > and & written as \u escapes, for the same reason.
std::string ScriptJSON(std::string_view s);

// The elements to hide on one host. The views and pointers reach into the
// engine and stay valid as long as it does.
struct Cosmetic {
  // The engine's whole generic list, shared, when the page gets generic
  // rules at all, so a caller may derive things from it once and reuse them
  // for every host; the selectors in GenericExcepted do not apply.
  std::shared_ptr<const std::vector<std::string_view>> Generic;
  // Generic selectors the host's exceptions take out, sorted; a few at
  // most, where a copy of the whole list less them would cost a fresh
  // allocation of its size on every call.
  std::vector<std::string_view> GenericExcepted;
  bool AllGeneric = false;  // Generic applies whole: non-empty, nothing excepted
  std::vector<std::string_view> Selectors;  // site, entity and restricted rules
  std::vector<const ProcSel*> Procedural;   // for the page script
};

// Counts made while building; the web filter's start logs them.
struct Stats {
  int64_t Network = 0;    // network rules placed (a rule in two indexes twice)
  int64_t Cosmetic = 0;   // cosmetic lines accepted
  int64_t Skipped = 0;    // lines refused
  int64_t Cancelled = 0;  // network rules cancelled by a badfilter rule
};

class Engine;
struct BuilderState;

// Collects the lines of every list, then builds the Engine.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void AddLine(std::string_view line, int listID);
  // Every line of in; lines end at LF (a CR before it is dropped) and may be
  // up to 4 MiB long.
  [[nodiscard]] Status AddList(std::istream& in, int listID);
  // The finished engine; the builder is spent afterwards.
  std::unique_ptr<Engine> Build();

 private:
  std::unique_ptr<BuilderState> s_;
};

struct EngineState;

class Engine {
 public:
  ~Engine();
  MatchResult Match(const Request& req) const;
  // Whether every request to host is blocked, so its connection can be
  // refused before anything is opened.
  bool HostBlocked(std::string_view host) const;
  adfilter::Cosmetic Cosmetic(std::string_view host, CosmeticOption opt) const;
  adfilter::Stats Stats() const;

 private:
  friend class Builder;
  explicit Engine(std::unique_ptr<EngineState> s);
  std::unique_ptr<EngineState> s_;
};

// Builds an engine from rule files keyed by list id.
// Errors: "no filter lists"; "reading rule list {:?}: <cause>".
[[nodiscard]] Result<std::unique_ptr<Engine>> LoadFiles(const std::map<int, std::string>& files);

// Whether two hosts belong to the same site (one registrable domain); an
// empty host counts as the same site as any.
bool SameSite(std::string_view a, std::string_view b);

}  // namespace brisel::adfilter
