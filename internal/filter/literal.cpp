#include "internal/filter/literal.h"

#include <cctype>
#include <vector>

namespace brisel::filter {
namespace {

// Reads an expression left to right. A sequence gathers the plain runs it
// is sure to contain; an alternation makes its sequence's runs uncertain,
// and a group that may be skipped drops the runs inside it. Anything not
// understood gives up, which only costs the pre-test.
class Reader {
 public:
  Reader(std::string_view e, bool fold) : e_(e), fold_(fold) {}

  std::string Longest() {
    std::vector<std::string> runs;
    if (!Sequence(0, runs) || i_ != e_.size()) return "";
    std::string best;
    for (std::string& r : runs) {
      if (r.size() > best.size()) best = std::move(r);
    }
    return best;
  }

 private:
  // Reads up to the end or a ')' at this depth; false when giving up.
  // Runs certain for the whole sequence go to out.
  bool Sequence(int depth, std::vector<std::string>& out) {
    std::vector<std::string> runs;
    std::string run;
    bool alternation = false;
    auto endRun = [&] {
      if (!run.empty()) runs.push_back(std::move(run));
      run.clear();
    };
    while (i_ < e_.size()) {
      const char c = e_[i_];
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      if (c == ')') {
        if (depth == 0) return false;
        break;
      }
      if (c == '|') {
        alternation = true;
        endRun();
        ++i_;
      } else if (c == '(') {
        endRun();
        std::vector<std::string> inner;
        if (!Group(depth, inner)) return false;
        for (std::string& r : inner) runs.push_back(std::move(r));
      } else if (c == '*' || c == '?' || c == '+' || c == '{') {
        // The character before may be missing or repeated: it leaves the run.
        if (!run.empty()) run.pop_back();
        endRun();
        bool optional = false;
        if (!Quantifier(optional)) return false;
      } else if (c == '[') {
        endRun();
        if (!SkipClass()) return false;
      } else if (c == '\\') {
        if (!Escape(run, endRun)) return false;
      } else if (c == '.' || c == '^' || c == '$') {
        endRun();
        ++i_;
      } else {
        Plain(c, run, endRun);
        ++i_;
      }
    }
    endRun();
    if (!alternation) {
      for (std::string& r : runs) out.push_back(std::move(r));
    }
    return true;
  }

  // e_[i_] == '('; reads the group and the quantifier after it.
  bool Group(int depth, std::vector<std::string>& out) {
    ++i_;
    if (e_.substr(i_, 2) == "?:") {
      i_ += 2;
    } else if (e_.substr(i_, 3) == "?P<") {
      const size_t close = e_.find('>', i_);
      if (close == std::string_view::npos) return false;
      i_ = close + 1;
    } else if (i_ < e_.size() && e_[i_] == '?') {
      return false;  // flags change how the rest reads
    }
    std::vector<std::string> inner;
    if (!Sequence(depth + 1, inner)) return false;
    if (i_ >= e_.size() || e_[i_] != ')') return false;
    ++i_;
    bool optional = false;
    if (i_ < e_.size() && (e_[i_] == '*' || e_[i_] == '?' || e_[i_] == '+' || e_[i_] == '{')) {
      if (!Quantifier(optional)) return false;
    }
    if (!optional) {
      for (std::string& r : inner) out.push_back(std::move(r));
    }
    return true;
  }

  // Reads one quantifier (with a lazy "?" after it); optional tells whether
  // the quantified item may be absent.
  bool Quantifier(bool& optional) {
    const char c = e_[i_++];
    if (c == '{') {
      const size_t close = e_.find('}', i_);
      if (close == std::string_view::npos) return false;
      const std::string_view body = e_.substr(i_, close - i_);
      if (body.empty() || !std::isdigit(static_cast<unsigned char>(body[0]))) return false;
      for (char d : body) {
        if (!std::isdigit(static_cast<unsigned char>(d)) && d != ',') return false;
      }
      size_t n = 0;
      for (char d : body) {
        if (d == ',') break;
        n = n * 10 + static_cast<size_t>(d - '0');
      }
      optional = n == 0;
      i_ = close + 1;
    } else {
      optional = c != '+';
    }
    if (i_ < e_.size() && e_[i_] == '?') ++i_;
    if (i_ < e_.size() && (e_[i_] == '*' || e_[i_] == '+' || e_[i_] == '{')) return false;
    return true;
  }

  bool SkipClass() {
    size_t j = i_ + 1;
    if (j < e_.size() && e_[j] == '^') ++j;
    if (j < e_.size() && e_[j] == ']') ++j;  // a leading ']' is plain
    for (; j < e_.size(); ++j) {
      if (e_[j] == '\\') {
        ++j;
      } else if (e_[j] == '[') {
        return false;  // [:alpha:] and the like
      } else if (e_[j] == ']') {
        i_ = j + 1;
        return true;
      }
    }
    return false;
  }

  template <class EndRun>
  bool Escape(std::string& run, EndRun& endRun) {
    if (i_ + 1 >= e_.size()) return false;
    const char x = e_[i_ + 1];
    const auto u = static_cast<unsigned char>(x);
    i_ += 2;
    if (u >= 0x80) return false;
    if (std::isalnum(u)) {
      // Classes and assertions end the run; any other escape (\x41, \p{..},
      // \Q...\E, back-references) is not read here.
      if (std::string_view("dDwWsSbB").find(x) == std::string_view::npos) return false;
      endRun();
      return true;
    }
    run += x;
    return true;
  }

  template <class EndRun>
  void Plain(char c, std::string& run, EndRun& endRun) {
    if (!fold_) {
      run += c;
      return;
    }
    const char low = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low == 'k' || low == 's') {
      endRun();  // folds to the Kelvin sign or the long s as well
    } else {
      run += low;
    }
  }

  std::string_view e_;
  bool fold_;
  size_t i_ = 0;
};

}  // namespace

std::string requiredLiteral(std::string_view expr, bool foldCase) {
  return Reader(expr, foldCase).Longest();
}

}  // namespace brisel::filter
