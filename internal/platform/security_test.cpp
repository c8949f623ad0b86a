#include "internal/platform/security.h"

#include <gtest/gtest.h>

#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

Sid S(const char* text) { return Sid::Parse(text).value(); }

TEST(Sid, Parse) {
  struct Case {
    std::string name, input, want;  // want empty: an error
  };
  const Case cases[] = {
      {"full form", "S-1-5-32-544", "S-1-5-32-544"},
      {"lower-case s", "s-1-5-18", "S-1-5-18"},
      {"alias", "BA", "S-1-5-32-544"},
      {"alias any case", "wd", "S-1-1-0"},
      {"authority only", "S-1-5", "S-1-5"},
      {"trusted installer", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
       "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {"local administrator alias", "LA", LocalAccountSid(500).String()},
      {"unknown alias", "ZZ", ""},
      {"revision 2", "S-2-5-18", ""},
      {"sub-authority too big", "S-1-5-4294967296", ""},
      {"not a number", "S-1-5-x", ""},
      {"empty element", "S-1--5", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sid = Sid::Parse(c.input);
    if (c.want.empty()) {
      ASSERT_FALSE(sid);
      EXPECT_TRUE(IsWinError(sid.error(), kErrorInvalidSid));
    } else {
      ASSERT_TRUE(sid) << sid.error().Message();
      EXPECT_EQ(sid->String(), c.want);
    }
  }
}

TEST(Sid, WellKnown) {
  struct Case {
    WellKnown which;
    std::string want;
  };
  const Case cases[] = {
      {WellKnown::kAdministrators, "S-1-5-32-544"}, {WellKnown::kLocalSystem, "S-1-5-18"},
      {WellKnown::kUsers, "S-1-5-32-545"},          {WellKnown::kEveryone, "S-1-1-0"},
      {WellKnown::kAuthenticatedUsers, "S-1-5-11"}, {WellKnown::kInteractive, "S-1-5-4"},
      {WellKnown::kService, "S-1-5-6"},             {WellKnown::kOwnerRights, "S-1-3-4"},
      {WellKnown::kTrustedInstaller, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(WellKnownSid(c.which).value().String(), c.want);
  }
}

TEST(Sddl, RoundTrip) {
  struct Case {
    std::string name, input, want;  // want: the canonical text written back
  };
  const Case cases[] = {
      {"protective folder list", "D:PAI(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GRGX;;;BU)(A;OICI;;;;OW)",
       "D:PAI(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GRGX;;;BU)(A;OICI;0x0;;;OW)"},
      {"owner and group", "O:BAG:SYD:(A;;FA;;;SY)", "O:BAG:SYD:(A;;FA;;;SY)"},
      {"numeric mask kept as hex", "D:(A;;0x1200a9;;;BU)", "D:(A;;0x1200a9;;;BU)"},
      {"decimal mask", "D:(A;;1179817;;;BU)", "D:(A;;0x1200a9;;;BU)"},
      {"bits written as codes", "D:(D;;0x40000;;;WD)", "D:(D;;WD;;;WD)"},
      {"whole-mask alias", "D:(A;;0x1f01ff;;;BA)", "D:(A;;FA;;;BA)"},
      {"all entry flags", "D:(A;OICINPIOID;FR;;;AU)", "D:(A;OICINPIOID;FR;;;AU)"},
      {"full SID without alias", "D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
       "D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"},
      {"SID written as alias", "D:(A;;FA;;;S-1-5-32-544)", "D:(A;;FA;;;BA)"},
      {"null list", "D:NO_ACCESS_CONTROL", "D:NO_ACCESS_CONTROL"},
      {"empty list", "D:P", "D:P"},
      {"object entry", "D:(OA;;CR;1131f6aa-9c07-11d1-f79f-00c04fc2dcd2;;BA)",
       "D:(OA;;CR;1131f6aa-9c07-11d1-f79f-00c04fc2dcd2;;BA)"},
      {"audit list read past", "O:SYD:(A;;FA;;;SY)S:(AU;SA;FA;;;WD)", "O:SYD:(A;;FA;;;SY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sd = ParseSddl(c.input);
    ASSERT_TRUE(sd) << sd.error().Message();
    EXPECT_EQ(ToSddl(*sd), c.want);
    auto again = ParseSddl(ToSddl(*sd));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *sd);
  }
}

TEST(Sddl, ParseFields) {
  auto sd = ParseSddl("O:BAD:P(D;CI;GW;;;WD)(A;OI;0x1200a9;;;S-1-5-21-1-2-3-1001)");
  ASSERT_TRUE(sd) << sd.error().Message();
  EXPECT_EQ(sd->owner, S("S-1-5-32-544"));
  EXPECT_TRUE(sd->DaclPresent());
  EXPECT_TRUE(sd->Protected());
  ASSERT_TRUE(sd->dacl);
  ASSERT_EQ(sd->dacl->size(), 2u);
  EXPECT_EQ((*sd->dacl)[0], Deny(S("S-1-1-0"), rights::kGenericWrite, ace_flags::kContainerInherit));
  EXPECT_EQ((*sd->dacl)[1], Allow(S("S-1-5-21-1-2-3-1001"), 0x1200a9, ace_flags::kObjectInherit));

  auto none = ParseSddl("O:SY");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->DaclPresent()) << "no D: section: no list at all";
}

TEST(Sddl, Errors) {
  struct Case {
    std::string name, input;
    uint32_t code;
  };
  const Case cases[] = {
      {"unknown right", "D:(A;;QQ;;;BA)", kErrorInvalidAcl},
      {"unknown type", "D:(X;;FA;;;BA)", kErrorInvalidAcl},
      {"audit entry in the list", "D:(AU;;FA;;;BA)", kErrorInvalidAcl},
      {"unknown flag", "D:(A;ZZ;FA;;;BA)", kErrorInvalidAcl},
      {"too few fields", "D:(A;;FA;;BA)", kErrorInvalidAcl},
      {"unterminated", "D:(A;;FA;;;BA", kErrorInvalidAcl},
      {"bad trustee", "D:(A;;FA;;;QQ)", kErrorInvalidSid},
      {"bad owner", "O:S-9D:", kErrorInvalidSid},
      {"bad list flag", "D:X(A;;FA;;;BA)", kErrorInvalidAcl},
      {"null list with entries", "D:NO_ACCESS_CONTROL(A;;FA;;;BA)", kErrorInvalidAcl},
      {"guid on a plain entry", "D:(A;;FA;abc;;BA)", kErrorInvalidAcl},
      {"no section", "garbage", kErrorInvalidAcl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sd = ParseSddl(c.input);
    ASSERT_FALSE(sd) << ToSddl(*sd);
    EXPECT_TRUE(IsWinError(sd.error(), c.code)) << sd.error().Message();
  }
}

TEST(AccessCheck, Table) {
  const Sid alice = LocalAccountSid(1001);
  const Token user = StandardUserToken(alice);
  const Token admin = AdministratorToken(LocalAccountSid(500));
  const uint32_t write = rights::kFileWriteData;
  const uint32_t read = rights::kFileReadData;
  struct Case {
    std::string name, sddl;
    const Token* token;
    uint32_t desired;
    bool want;
  };
  const Case cases[] = {
      {"null list grants everything", "D:NO_ACCESS_CONTROL", &user, rights::kFileAllAccess, true},
      {"absent list grants everything", "O:BA", &user, rights::kFileAllAccess, true},
      {"empty list grants nothing", "D:", &user, read, false},
      {"empty list grants nothing to administrators", "D:", &admin, read, false},
      {"write through Everyone", "D:(A;;FW;;;WD)", &user, write, true},
      {"write through Authenticated Users", "D:(A;;GW;;;AU)", &user, write, true},
      {"write through INTERACTIVE", "D:(A;;0x2;;;IU)", &user, write, true},
      {"write through Users", "D:(A;;GA;;;BU)", &user, write, true},
      {"write through the user's own SID", "D:(A;;FA;;;" + alice.String() + ")", &user, write, true},
      {"administrators only", "D:(A;;FA;;;BA)(A;;FA;;;SY)", &user, write, false},
      {"administrators only, as administrator", "D:(A;;FA;;;BA)(A;;FA;;;SY)", &admin, write, true},
      {"SERVICE is not a standard user", "D:(A;;FA;;;SU)", &user, write, false},
      {"deny before allow", "D:(D;;FW;;;BU)(A;;FW;;;BU)", &user, write, false},
      {"deny through Everyone before allow for Users", "D:(D;;GW;;;WD)(A;;GA;;;BU)", &user, write, false},
      {"allow before deny", "D:(A;;FW;;;BU)(D;;FW;;;BU)", &user, write, true},
      {"deny of one right leaves the others", "D:(D;;0x2;;;BU)(A;;FW;;;BU)", &user, rights::kFileAppendData, true},
      {"deny for administrators denies them", "D:(D;;FA;;;BA)(A;;FA;;;BA)", &admin, read, false},
      {"inherit-only entry does not apply", "D:(A;OICIIO;FA;;;BU)", &user, read, false},
      {"inherited entry applies", "D:(A;ID;FR;;;BU)", &user, read, true},
      {"read and execute does not write", "D:(A;;GRGX;;;BU)", &user, write, false},
      {"read and execute reads", "D:(A;;GRGX;;;BU)", &user, read, true},
      {"owner may read the list", "O:" + alice.String() + "D:", &user, rights::kReadControl, true},
      {"owner may change the list", "O:" + alice.String() + "D:", &user, rights::kWriteDac, true},
      {"OWNER RIGHTS takes the owner's implicit rights",
       "O:" + alice.String() + "D:(A;;0x0;;;OW)", &user, rights::kWriteDac, false},
      {"OWNER RIGHTS grants the owner", "O:" + alice.String() + "D:(A;;FR;;;OW)", &user, read, true},
      {"OWNER RIGHTS means nothing to others", "O:BAD:(A;;FR;;;OW)", &user, read, false},
      {"object entry without object type applies", "D:(OA;;FA;;;BU)", &user, write, true},
      {"several rights need all", "D:(A;;0x1;;;BU)", &user, read | write, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sd = ParseSddl(c.sddl);
    ASSERT_TRUE(sd) << sd.error().Message();
    EXPECT_EQ(AccessCheck(*sd, *c.token, c.desired), c.want);
  }
}

TEST(AccessCheck, GenericRightsMapToFileRights) {
  EXPECT_EQ(MapGenericFileRights(rights::kGenericAll), rights::kFileAllAccess);
  EXPECT_EQ(MapGenericFileRights(rights::kGenericRead | rights::kGenericExecute), 0x1200a9u);
  EXPECT_EQ(MapGenericFileRights(rights::kGenericWrite | rights::kDelete),
            rights::kFileGenericWrite | rights::kDelete);
}

TEST(WinError, CodesAndTexts) {
  struct Case {
    int errno_value;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {ENOENT, 2, "The system cannot find the file specified."},
      {ENOTDIR, 3, "The system cannot find the path specified."},
      {EACCES, 5, "Access is denied."},
      {EPERM, 5, "Access is denied."},
      {EEXIST, 80, "The file exists."},
      {ENOSPC, 112, "There is not enough space on the disk."},
      {ECANCELED, 1223, "The operation was canceled by the user."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error e = FromErrno(c.errno_value);
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_EQ(WinErrorCode(e), c.code);
    EXPECT_TRUE(IsWinError(Wrapf(e, "doing x"), c.code)) << "a wrapped error keeps its code";
  }
  EXPECT_EQ(WinErr(122).Message(), "The data area passed to a system call is too small.");
  EXPECT_EQ(WinErr(99999).Message(), "Win32 error 99999");
  EXPECT_EQ(WinErrorCode(Error("plain")), 0u);
}

}  // namespace
}  // namespace brisel::platform
