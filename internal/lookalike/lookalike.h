// Look-alike matcher: judges whether a host name imitates a well-known brand
// or one of the owner's own sites the way phishing addresses do — letters
// that only look alike (other scripts, digits, "rn" for "m"), a brand's real
// domain carried inside a foreign name, or a one-letter misspelling. The DNS
// handler blocks such names; the HTTPS content filter asks which brand claims
// a page may not make (Claims) and whether a host belongs to a brand (Known).
// Thread safety: a Matcher is safe for concurrent use; everything but its
// claims cache is read-only once New returns, and Imitates takes no lock.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"

namespace brisel::lookalike {

// One brand that can be imitated.
struct Brand {
  std::string ID;                     // "paypal"; "site:<domain>" for an owner's site
  std::string Name;                   // display name ("PayPal")
  std::vector<std::string> Domains;   // official registrable domains; the first is home
  std::vector<std::string> Labels;    // site labels official under any ICANN suffix
  std::vector<std::string> Tokens;    // lower-case words an imitation is compared with
  std::vector<std::string> Keywords;  // words a page claiming to be the brand shows
};

// What Imitates found: the brand's display name, its home domain and how the
// host imitates it: "looks like", "pretends to be" or "misspells".
struct Match {
  std::string Brand;
  std::string Home;
  std::string How;

  // "<How> <Home>", e.g. "looks like paypal.com".
  std::string String() const;
  bool operator==(const Match&) const = default;
};

// Hash that lets the tables be searched with a string_view (no allocation).
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Matcher {
 public:
  Matcher() = default;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Whether host imitates a brand of this matcher, and which. The host may
  // carry upper case and one trailing dot. Names under an unknown top-level
  // label, bare public suffixes and names under ".arpa" never match.
  std::optional<Match> Imitates(std::string_view host) const;

  // The compact JSON array of the claims a page on host must not make: one
  // {"n":name,"d":[up to three domains],"k":[keywords]} per brand with
  // keywords for which host is not official, in brand order. Empty text when
  // there is none. Hosts official for the same brands share one cached text.
  std::string Claims(std::string_view host) const;

  // Whether host (lower-case, no trailing dot) is official for any brand.
  bool OfficialForAny(std::string_view host) const;

 private:
  struct Entry {
    Brand brand;
    std::vector<std::string> spellings;  // letters form of each token of 6+ bytes
  };
  using Index = std::unordered_map<std::string, std::vector<int>, TextHash, std::equal_to<>>;
  struct Host;  // one host's suffix facts, computed once per question

  friend std::shared_ptr<Matcher> New(const std::vector<std::string>& sites);
  void Add(Brand brand);
  bool Official(const Host& h, int pos) const;
  std::optional<Match> Disguised(const Host& h) const;
  std::optional<Match> Embedded(const Host& h) const;
  std::optional<Match> Misspelt(const Host& h) const;
  Match Found(int pos, const char* how) const;

  std::vector<Entry> brands_;
  Index by_look_;    // skeleton of a token -> brand positions, each once
  Index embedded_;   // official domain (or its "<label>-com" form) -> positions
  size_t longest_embedded_ = 0;

  mutable std::shared_mutex claims_mu_;
  mutable std::unordered_map<std::string, std::string> claims_;
};

// A matcher over the built-in brands followed by one brand for each of the
// owner's sites that Tidy accepts (the others are skipped silently).
std::shared_ptr<Matcher> New(const std::vector<std::string>& sites);

// Turns what a user typed ("  HTTPS://www.Shop.example.co.uk:8443/x ") into a
// registrable domain ("example.co.uk"). Errors: "no website given",
// "{:?} is an address, not a website", "{:?} is not a website's name" (quoting
// the text as passed).
[[nodiscard]] Result<std::string> Tidy(std::string_view text);

// Whether host is official for any built-in brand (a default matcher over
// the built-in brands, built once on first use).
bool Known(std::string_view host);

// Whether host sits on a shared platform (a vendor's form, page-builder,
// attachment or user-content host) where anyone can publish; such a host is
// never official for a brand. Lower-cases and drops one trailing dot first.
bool Hosted(std::string_view host);

}  // namespace brisel::lookalike
