#include "internal/pathrules/pathrules.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/pathrules/winpath.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::pathrules {
namespace {

namespace fs = std::filesystem;

TEST(Normalize, Cases) {
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"quoted, forward slashes, trailing slash", R"("C:/Games/Saves/")", R"(C:\Games\Saves)"},
      {"blanks inside the quotes", "\"  C:\\x  \"", R"(C:\x)"},
      {"repeated separators, dot and dot-dot", R"(  C:\a\\b\.\c\..\d  )", R"(C:\a\b\d)"},
      {"bare drive", "D:", R"(D:\)"},
      {"drive root stays", R"(D:\)", R"(D:\)"},
      {"dot-dot above the root", R"(C:\..\..)", R"(C:\)"},
      {"relative dot-dot kept", R"(a\..\..\b)", R"(..\b)"},
      {"relative cleaned", R"(Games\Saves\)", R"(Games\Saves)"},
      {"empty", "", ""},
      {"only quotes", "\"\"", ""},
      {"only blanks", "   ", ""},
      {"UNC path", R"(\\server\share\dir\\x\)", R"(\\server\share\dir\x)"},
      {"UNC share root keeps its separator", R"(\\server\share\)", R"(\\server\share\)"},
      {"case kept", R"(c:\Users\Anna)", R"(c:\Users\Anna)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Normalize(c.input), c.want);
  }
}

TEST(Compare, EqAndWithin) {
  struct Case {
    std::string name, path, folder;
    bool eq, within;
  };
  const Case cases[] = {
      {"same", R"(C:\Games)", R"(C:\Games)", true, true},
      {"case differs", R"(c:\games\)", R"(C:\GAMES)", true, true},
      {"unicode case differs", "C:\\\xc3\x84rger", "c:\\\xc3\xa4RGER", true, true},
      {"inside", R"(C:\Games\Chess)", R"(C:\Games)", false, true},
      {"sibling with common prefix", R"(C:\GamesOld)", R"(C:\Games)", false, false},
      {"inside a drive root", R"(C:\x)", R"(C:\)", false, true},
      {"empty folder", R"(C:\x)", "", false, false},
      {"empty path", "", R"(C:\x)", false, false},
      {"forward slashes", "C:/Games/Chess", R"(C:\Games)", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eq(c.path, c.folder), c.eq);
    EXPECT_EQ(within(c.path, c.folder), c.within);
  }
}

TEST(WinPath, DirAndAbs) {
  EXPECT_EQ(dirPath(R"(C:\Users\Anna)"), R"(C:\Users)");
  EXPECT_EQ(dirPath(R"(C:\Users)"), R"(C:\)");
  EXPECT_EQ(dirPath(R"(C:\)"), R"(C:\)");
  EXPECT_EQ(dirPath(R"(\\srv\share\x)"), R"(\\srv\share\)");
  EXPECT_TRUE(isAbs(R"(C:\x)"));
  EXPECT_TRUE(isAbs(R"(\\srv\share)"));
  EXPECT_TRUE(isAbs(R"(\\?\C:\x)"));
  EXPECT_FALSE(isAbs(R"(C:x)"));
  EXPECT_FALSE(isAbs(R"(\x)"));
  EXPECT_FALSE(isAbs(R"(Games\Saves)"));
}

// A machine whose drive C: is a real temporary folder: Windows paths on C:
// exist when the matching file exists under it.
class CheckTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    env_ = {
        {"SystemRoot", R"(C:\Windows)"},       {"windir", R"(C:\Windows)"},
        {"ProgramData", R"(C:\ProgramData)"},  {"ProgramFiles", R"(C:\Program Files)"},
        {"ProgramW6432", R"(C:\Program Files)"},
        {"CommonProgramFiles", R"(C:\Program Files\Common Files)"},
        {"USERPROFILE", R"(C:\Users\Bob)"},    {"PUBLIC", R"(C:\Users\Public)"},
        {"SystemDrive", "C:"},
    };
  }

  fs::path native(const std::string& win) const {
    std::string rest = Normalize(win).substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return root_ / rest;
  }
  void Make(const std::string& win) { fs::create_directories(native(win)); }

  Machine M() const {
    Machine m;
    m.Getenv = [env = env_](std::string_view n) {
      auto it = env.find(std::string(n));
      return it == env.end() ? std::string() : it->second;
    };
    m.ProgramDir = R"(C:\Program Files\Brisel)";
    m.Exists = [this](const std::string& p) {
      if (p.size() < 3 || (p[0] != 'C' && p[0] != 'c') || p[1] != ':') return false;
      struct stat st;
      return ::stat(native(p).c_str(), &st) == 0;
    };
    return m;
  }

  const fs::path root_ = dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(CheckTest, Refusals) {
  for (const char* dir : {R"(C:\Program Files\Game)", R"(C:\Users\Anna\AppData\Roaming\Game)",
                          R"(C:\Users\Anna\Documents)", R"(C:\Users\Anna\AppData\LocalLow\Game)",
                          R"(C:\Games\Saves)", R"(C:\Windows\Temp\x)", R"(C:\Users\Bob\Music)"}) {
    Make(dir);
  }
  const std::string whole_profile =
      "it is a whole user profile, which holds that account's desktop, documents and "
      "application data; block a folder inside it instead";
  auto appdata = [](std::string dir) {
    return dir +
           " holds that account's own settings and Windows' per-account state, so denying it "
           "stops the account working at all; block a folder inside it instead";
  };
  struct Case {
    std::string name, path, reason;  // empty reason: passes
  };
  const Case cases[] = {
      {"bare drive", "D:", "it is a drive root, and denying a whole drive is indistinguishable from breaking the machine"},
      {"drive root", R"(D:\)", "it is a drive root, and denying a whole drive is indistinguishable from breaking the machine"},
      {"relative", R"(Games\Saves)", "it is not a full path"},
      {"drive relative", R"(C:Games)", "it is not a full path"},
      {"inside the Windows folder", R"(C:\Windows\Temp\x)", R"(it is inside C:\Windows)"},
      {"Windows folder itself, other case", R"(c:\WINDOWS)", R"(it is inside C:\Windows)"},
      {"dot-dot into Windows", R"(C:\Games\..\Windows\System32)", R"(it is inside C:\Windows)"},
      {"the program's own folder", R"(C:\Program Files\Brisel\data)", R"(it is inside C:\Program Files\Brisel)"},
      {"machine data folder", R"(C:\ProgramData\Brisel\lists)", R"(it is inside C:\ProgramData\Brisel)"},
      {"ProgramData itself", R"(C:\ProgramData)", R"(C:\ProgramData itself is needed; block a folder inside it instead)"},
      {"Program Files itself", R"(C:\Program Files\)", R"(C:\Program Files itself is needed; block a folder inside it instead)"},
      {"Program Files (x86)", R"(C:\Program Files (x86))", R"(C:\Program Files (x86) itself is needed; block a folder inside it instead)"},
      {"users folder", R"(C:\Users)", R"(C:\Users itself is needed; block a folder inside it instead)"},
      {"own profile", R"(C:\Users\Bob)", R"(C:\Users\Bob itself is needed; block a folder inside it instead)"},
      {"another profile", R"(C:\Users\Anna)", whole_profile},
      {"AppData", R"(C:\Users\Anna\AppData)", appdata(R"(C:\Users\Anna\AppData)")},
      {"AppData Roaming", R"(C:\Users\Anna\AppData\Roaming)", appdata(R"(C:\Users\Anna\AppData\Roaming)")},
      {"under Roaming Microsoft", R"(C:\Users\Anna\AppData\Roaming\Microsoft\Windows)",
       appdata(R"(C:\Users\Anna\AppData\Roaming\Microsoft)")},
      {"Packages tree", R"(c:\users\anna\appdata\local\packages\App)", appdata(R"(c:\users\anna\AppData\Local\Packages)")},
      {"folder in Roaming", R"(C:\Users\Anna\AppData\Roaming\Game)", ""},
      {"inside LocalLow", R"(C:\Users\Anna\AppData\LocalLow\Game)", ""},
      {"documents", R"(C:\Users\Anna\Documents)", ""},
      {"in own profile", R"(C:\Users\Bob\Music)", ""},
      {"folder in Program Files", R"(C:\Program Files\Game)", ""},
      {"plain folder, forward slashes", "C:/Games/Saves/", ""},
      {"missing", R"(C:\Games\Nothing)", "it does not exist, so there is no access list to record before changing it"},
      {"network path that cannot be seen", R"(\\server\share\x)", "it does not exist, so there is no access list to record before changing it"},
  };
  const Machine m = M();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = Check(c.path, m);
    if (c.reason.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const ErrRefused* r = As<ErrRefused>(got.error());
    ASSERT_NE(r, nullptr) << got.error().Message();
    EXPECT_EQ(r->Path, c.path) << "the path as given";
    EXPECT_EQ(r->Reason, c.reason);
    EXPECT_EQ(got.error().Message(), "refusing to block " + Quote(c.path) + ": " + c.reason);
    EXPECT_TRUE(Is(got.error(), KindRefused));
  }
}

TEST_F(CheckTest, EmptyPathIsAPlainError) {
  for (const char* p : {"", "  ", "\"\""}) {
    SCOPED_TRACE(p);
    Status got = Check(p, M());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "no path given");
    EXPECT_EQ(As<ErrRefused>(got.error()), nullptr);
  }
}

TEST_F(CheckTest, WithoutSystemDriveNoProfileRules) {
  env_.erase("SystemDrive");
  Make(R"(C:\Users\Anna\AppData\Roaming)");
  Status got = Check(R"(C:\Users\Anna\AppData\Roaming)", M());
  EXPECT_TRUE(got.has_value()) << got.error().Message();
}

TEST_F(CheckTest, RefusedDirs) {
  env_["SystemRoot"] = R"(C:\WINDOWS)";
  env_["windir"] = R"(C:\Windows)";
  const std::vector<std::string> want = {
      R"(C:\WINDOWS)",           R"(C:\Program Files\Brisel)",
      R"(C:\ProgramData\Brisel)", R"(C:\Program Files)",
      R"(C:\Program Files\Common Files)", R"(C:\ProgramData)",
      R"(C:\Users\Bob)",         R"(C:\Users\Public)",
      R"(C:\Program Files (x86))", R"(C:\Users)",
  };
  EXPECT_EQ(RefusedDirs(M()), want);
}

TEST_F(CheckTest, RefusedDirsSkipsUnset) {
  env_.clear();
  env_["ProgramData"] = R"(C:/ProgramData/)";
  const std::vector<std::string> want = {R"(C:\Program Files\Brisel)", R"(C:\ProgramData\Brisel)",
                                         R"(C:\ProgramData)"};
  EXPECT_EQ(RefusedDirs(M()), want);
}

TEST(Rule, WhoNameAndJSON) {
  Rule r{.Path = R"(C:\Games)"};
  EXPECT_EQ(r.Who(), "users");
  EXPECT_EQ(r.Name(), R"(C:\Games)");
  EXPECT_EQ(ToJSON(r).dump(), R"({"path":"C:\\Games"})");
  Rule full{.Path = R"(C:\Games)", .Audience = "everyone", .Label = "Games"};
  EXPECT_EQ(full.Who(), "everyone");
  EXPECT_EQ(full.Name(), "Games");
  EXPECT_EQ(ToJSON(full).dump(), R"({"path":"C:\\Games","audience":"everyone","label":"Games"})");
  Rule back;
  ASSERT_TRUE(FromJSON(ToJSON(full), &back).has_value());
  EXPECT_EQ(back, full);
  Status bad = FromJSON(Json::parse(R"({"path":["x"]})"), &back);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "path: want a string, not array");
}

}  // namespace
}  // namespace brisel::pathrules
