// A page's markup read the way a browser's tokenizer reads it, as far as
// putting elements into the page needs: tags with their attributes (a ">"
// inside a quoted value is no tag's end), comments (with "<!-->" and
// "--!>"), doctypes, bogus comments, and the content of title, textarea,
// script, style, noscript, xmp, iframe, noembed, noframes and plaintext,
// where no tag counts but the element's own end tag (a script's escaped
// "<!--" and "<script" included). Its XML counterpart reads XHTML pages:
// processing instructions, CDATA sections and a doctype's internal subset.
// Offsets are those of the bytes given.
// Thread safety: none needed; each reader works on its caller's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::webproxy {

struct MarkupAttribute {
  std::string name;         // lower-cased in HTML, as written in XML
  size_t from = 0, to = 0;  // the value as written, quotes included; to == 0: no value
  std::string_view value;   // without quotes
};

struct MarkupToken {
  enum Kind {
    kText,       // text between tags, or white space
    kRawText,    // the content of an element that holds no tags (script, title, ...)
    kStartTag,
    kEndTag,
    kComment,    // comments, bogus comments, processing instructions, CDATA
    kDoctype,
  };
  Kind kind = kText;
  size_t from = 0, to = 0;  // the token's bytes
  bool closed = true;       // false: the page ended inside it
  bool selfClosing = false;
  std::string name;         // a tag's name, lower-cased in HTML
  std::vector<MarkupAttribute> attrs;
  // Whether a text token holds only white space.
  bool blank(std::string_view page) const;
};

// The HTML tokenizer. Scripting counts as on, as in a browser that runs
// the filter's scripts: noscript's content is raw text.
class HTMLTokens {
 public:
  explicit HTMLTokens(std::string_view page, size_t from = 0) : page_(page), at_(from) {}
  // The next token; false at the end of the page.
  bool next(MarkupToken* t);

 private:
  bool tag(size_t lt, bool end, MarkupToken* t);
  size_t rawEnd(size_t from) const;
  size_t scriptEnd(size_t from) const;
  bool endTagAt(size_t at, std::string_view name) const;

  std::string_view page_;
  size_t at_;
  std::string raw_;  // the element whose raw content comes next; empty: none
};

// The XML tokenizer for XHTML pages.
class XMLTokens {
 public:
  explicit XMLTokens(std::string_view page, size_t from = 0) : page_(page), at_(from) {}
  bool next(MarkupToken* t);

 private:
  std::string_view page_;
  size_t at_;
};

// The local part of a prefixed XML name ("h:head" gives "head").
std::string_view localName(std::string_view name);

}  // namespace brisel::webproxy
