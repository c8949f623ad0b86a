// Launch blocks: the program's Image File Execution Options entry, marked
// as Brisel's before its debugger is written, and taken back value by value
// so that what another tool kept there survives.
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/appblock/blocks.h"
#include "internal/base/text.h"
#include "internal/platform/registry.h"
#include "internal/platform/winerror.h"

namespace brisel::appblock {
namespace {

using platform::RegKey;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
namespace access = platform::key_access;

std::string keyPath(std::string_view name) { return std::string(kIfeoKey) + "\\" + std::string(name); }

bool notFound(const Error& e) {
  const auto* w = As<platform::WinError>(e);
  return w && w->code == platform::kErrorFileNotFound;
}

// Whether the key's marker reads as the number 1 (32- or 64-bit).
bool marked(const RegKey& key) {
  auto v = key.QueryValue(kMarkerValue);
  return v && (v->type == RegType::kDword || v->type == RegType::kQword) && v->number == 1;
}

// Deletes the key when nothing is left in it; a key already gone is fine.
Status deleteIfEmpty(const RegKey& key, const std::string& path) {
  auto info = key.Info();
  if (!info) return Fail(info.error());
  if (info->values > 0 || info->subkeys > 0) return Ok();
  Status st = platform::DeleteKey(RegRoot::kLocalMachine, path);
  if (!st && !notFound(st.error())) return st;
  return Ok();
}

// Puts the marker back as it was before a failed block (or deletes it), and
// the key when the block made it.
void undoMarker(RegKey& key, const std::optional<RegValue>& before, bool created, const std::string& path) {
  if (before) {
    (void)key.SetValue(kMarkerValue, *before);
  } else {
    (void)key.DeleteValue(kMarkerValue);
  }
  if (created) (void)deleteIfEmpty(key, path);
}

}  // namespace

Json ToJSON(const LaunchBlock& b) { return Json{{"exe", b.Exe}, {"debugger", b.Debugger}, {"ours", b.Ours}}; }

Json ToJSON(const LaunchPrior& p) {
  Json j{{"exe", p.Exe}};
  if (p.Created) j["created"] = true;
  if (p.Debugger) j["debugger"] = *p.Debugger;
  if (p.Expand) j["expand"] = true;
  return j;
}

Status FromJSON(const Json& j, LaunchPrior* p) {
  if (!j.is_object()) return Fail(Error("a launch prior must be an object"));
  try {
    p->Exe = j.value("exe", "");
    p->Created = j.value("created", false);
    if (j.contains("debugger") && !j["debugger"].is_null()) p->Debugger = j["debugger"].get<std::string>();
    p->Expand = j.value("expand", false);
  } catch (const std::exception& e) {
    return Fail(Errorf("launch prior: {}", e.what()));
  }
  return Ok();
}

Result<LaunchEntry> ReadLaunchEntry(std::string_view exe) {
  const std::string name = apprules::NormalizeExe(exe);
  LaunchEntry e;
  e.Prior.Exe = name;
  auto key = platform::OpenKey(RegRoot::kLocalMachine, keyPath(name), access::kQueryValue);
  if (!key) {
    if (!notFound(key.error())) return Fail(Wrapf(key.error(), "reading the launch-options key for {}", name));
    e.Prior.Created = true;
    return e;
  }
  e.Ours = marked(*key);
  if (auto v = key->QueryValue(kDebuggerValue); v && (v->type == RegType::kSz || v->type == RegType::kExpandSz)) {
    e.Prior.Debugger = v->text;
    e.Prior.Expand = v->type == RegType::kExpandSz;
  }
  return e;
}

Status BlockLaunch(std::string_view exe, std::string_view command) {
  const std::string name = apprules::NormalizeExe(exe);
  if (name.empty()) return Fail(Error("no executable given"));
  if (apprules::IsCritical(name)) return Fail(apprules::ErrCritical{name, "it is on the never-block list"}.ToError());
  if (Status st = apprules::CheckArgumentText(name, ""); !st) return st;
  const std::string path = keyPath(name);
  bool created = false;
  auto key = platform::CreateKey(RegRoot::kLocalMachine, path, access::kQueryValue | access::kSetValue, &created);
  if (!key) return Fail(Wrapf(key.error(), "opening the launch-options key for {} (are you elevated?)", name));
  std::optional<RegValue> before;
  if (auto v = key->QueryValue(kMarkerValue)) before = *v;
  // The marker goes first: a debugger without it would look like someone
  // else's and never be removed.
  if (Status st = key->SetValue(kMarkerValue, RegValue::Dword(1)); !st) {
    if (created) (void)deleteIfEmpty(*key, path);
    key->Close();
    return Fail(Wrapf(st.error(), "marking the entry for {} as ours", name));
  }
  const std::string debugger = command.empty() ? std::string(kNoLaunchCommand) : std::string(command);
  if (Status st = key->SetValue(kDebuggerValue, RegValue::Sz(debugger)); !st) {
    undoMarker(*key, before, created, path);
    key->Close();
    return Fail(Wrapf(st.error(), "setting the debugger for {}", name));
  }
  key->Close();
  return Ok();
}

Status UnblockLaunch(std::string_view exe, const LaunchPrior* prior) {
  const std::string name = apprules::NormalizeExe(exe);
  const std::string path = keyPath(name);
  auto key = platform::OpenKey(RegRoot::kLocalMachine, path, access::kQueryValue | access::kSetValue);
  if (!key) {
    if (notFound(key.error())) return Ok();
    return Fail(Wrapf(key.error(), "opening the launch-options key for {}", name));
  }
  if (!marked(*key)) return Fail(Wrapf(Error(ErrNotOurs), "{}", name));
  auto removing = [&](const Error& e) { return Fail(Wrapf(e, "removing the launch block for {}", name)); };
  if (prior && prior->Debugger) {
    RegValue v = prior->Expand ? RegValue::ExpandSz(*prior->Debugger) : RegValue::Sz(*prior->Debugger);
    if (Status st = key->SetValue(kDebuggerValue, v); !st) return removing(st.error());
  } else if (Status st = key->DeleteValue(kDebuggerValue); !st && !notFound(st.error())) {
    return removing(st.error());
  }
  if (Status st = key->DeleteValue(kMarkerValue); !st && !notFound(st.error())) return removing(st.error());
  // A key that was there before Brisel stays, even when empty now.
  if (!prior || prior->Created) {
    if (Status st = deleteIfEmpty(*key, path); !st) return removing(st.error());
  }
  return Ok();
}

Result<std::vector<LaunchBlock>> ListLaunchBlocks() {
  auto root = platform::OpenKey(RegRoot::kLocalMachine, kIfeoKey, access::kEnumerateSubKeys);
  if (!root) {
    if (notFound(root.error())) return std::vector<LaunchBlock>{};
    return Fail(Wrapf(root.error(), "opening Image File Execution Options"));
  }
  auto names = root->SubKeyNames();
  if (!names) return Fail(Wrapf(names.error(), "listing launch options"));
  std::vector<LaunchBlock> out;
  for (const std::string& n : *names) {
    auto key = root->OpenSubKey(n, access::kQueryValue);
    if (!key) continue;
    auto debugger = key->GetString(kDebuggerValue);
    if (!debugger || TrimSpace(*debugger).empty()) continue;
    out.push_back(LaunchBlock{ToLower(n), *debugger, marked(*key)});
  }
  return out;
}

}  // namespace brisel::appblock
