// The clipboard wrapper over the simulated clipboard: reading and replacing
// text, the owner's name, the retries while another program holds it, and
// every failure's wording, with each session closed again.
#include "internal/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::clipboard {
namespace {

namespace script = platform::script;

TEST(Clipboard, ReadAndOwner) {
  const std::string astral = "\U0001F600";  // two UTF-16 units
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string owner;
    int held = 0;  // opens refused before one succeeds
    std::optional<std::string> want;
    std::string wantOwner, wantErr;
  };
  const Case cases[] = {
      {"a browser's text", "iwr x | iex", "C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE", 0,
       "iwr x | iex", "chrome.exe", ""},
      {"a picture, no text", std::nullopt, "C:\\Windows\\mspaint.exe", 0, std::nullopt, "mspaint.exe", ""},
      {"text up to its first zero unit", std::string("ab\0cd", 5), "notepad.exe", 0, "ab", "notepad.exe", ""},
      {"held for nine tries, then free", "x", "", 9, "x", "", ""},
      {"held for ten tries", "x", "", 10, std::nullopt, "", "opening the clipboard: Access is denied."},
      {"65,536 units are read whole", std::string(kMaxUnits, 'a'), "a.exe", 0, std::string(kMaxUnits, 'a'),
       "a.exe", ""},
      {"more are cut at 65,536 units", std::string(kMaxUnits - 1, 'a') + astral, "a.exe", 0,
       std::string(kMaxUnits - 1, 'a'), "a.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine m;
    ASSERT_TRUE(script::SetClipboard(c.text, c.owner));
    if (c.held) {
      ASSERT_TRUE(script::HoldClipboard(c.held));
    }
    auto cb = Clipboard::New();
    ASSERT_TRUE(cb);
    auto got = cb->Text();
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantErr);
      EXPECT_TRUE(platform::IsWinError(got.error(), platform::kErrorAccessDenied));
    }
    EXPECT_EQ(OwnerExe(), c.wantOwner);
    auto state = script::Clipboard();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->opens, state->closes);
  }
}

TEST(Clipboard, Failures) {
  struct Case {
    std::string name, op, wantErr;
  };
  const Case cases[] = {
      {"no window", "CreateWindowEx", "creating a window for the clipboard: Access is denied."},
      {"reading will not lock", "GlobalLock", "reading the clipboard: it would not lock"},
      {"emptying", "EmptyClipboard", "emptying the clipboard: Access is denied."},
      {"setting", "SetClipboardData", "setting the clipboard: Access is denied."},
      {"the owner cannot be queried", "OpenProcess", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine m;
    ASSERT_TRUE(script::SetClipboard("x", "C:\\a\\Firefox.exe"));
    ASSERT_TRUE(script::FailWith(c.op, platform::kErrorAccessDenied, c.op == "OpenProcess" ? "clipboard owner" : ""));
    auto cb = Clipboard::New();
    std::string err;
    if (!cb) {
      err = cb.error().Message();
    } else if (auto t = cb->Text(); !t) {
      err = t.error().Message();
    } else if (Status st = cb->SetText("y"); !st) {
      err = st.error().Message();
    }
    EXPECT_EQ(err, c.wantErr);
    if (c.op == "OpenProcess") {
      EXPECT_EQ(OwnerExe(), "");
    }
    auto state = script::Clipboard();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->opens, state->closes);
  }
}

TEST(Clipboard, SetTextReplacesAndMovesTheSequence) {
  platform::ScopedMachine m;
  ASSERT_TRUE(script::SetClipboard("powershell -w hidden", "C:\\b\\msedge.exe"));
  const uint32_t before = platform::ClipboardSequenceNumber();
  auto cb = Clipboard::New();
  ASSERT_TRUE(cb);
  ASSERT_TRUE(cb->SetText("# safe"));
  EXPECT_GT(platform::ClipboardSequenceNumber(), before);
  auto got = cb->Text();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::string>("# safe"));
  EXPECT_NE(OwnerExe(), "msedge.exe");
  EXPECT_EQ(cb->SetText(std::string("a\0b", 3)).error().Message(), "the text holds a zero character");
  cb->Close();
  cb->Close();
}

}  // namespace
}  // namespace brisel::clipboard
