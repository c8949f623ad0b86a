// Weakening analysis: every way an edit of the settings takes protection
// away, as plain sentences in a fixed order. The list decides whether the
// password or the partner's code is asked for, whether the edit waits out
// the unblock delay, and what the user is told; the sentences are shown as
// built here. An empty list means the edit weakens nothing.
// Thread safety: pure functions of their arguments and read-only tables (the
// forms without a time read the real clock); safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/providers/providers.h"

namespace brisel::config {

// Every way the edit from old_cfg to new_cfg weakens protection, one sentence
// each, in the fixed order of the rules; rules that depend on the time
// (timed allows, the pause, the hard moment) judge it at now. The same
// sentence appears twice when the new settings list an item twice.
std::vector<std::string> Weakens(const Config& old_cfg, const Config& new_cfg, Time now);
// The same at the current time.
std::vector<std::string> Weakens(const Config& old_cfg, const Config& new_cfg);

// Going back from new_cfg to old_cfg would weaken protection.
bool Tightens(const Config& old_cfg, const Config& new_cfg, Time now);
bool Tightens(const Config& old_cfg, const Config& new_cfg);

// A settings password is set.
bool HasPassword(const Protection& p);

// "none" when the text is blank, else the text quoted.
std::string orNone(std::string_view text);

// What the upstream filters by itself: the provider row's flags when no
// custom upstream is set and the provider is known; otherwise nothing.
providers::Blocks upstreamBlocks(const Upstream& u);

// The rules that Weakens runs in its place, each given the settings before
// and after the edit; empty when the rule finds nothing.
std::vector<std::string> weakerBrowserLock(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerTakeover(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerUpstream(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerLists(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> slowerWatch(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerEgress(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerRemoteAccess(const Config& old_cfg, const Config& new_cfg);
std::vector<std::string> weakerFakeSite(const Config& old_cfg, const Config& new_cfg);
// Compares how long each scheduled group blocks in one reference week (the
// week from Monday 5 January 2026, 00:00 local time, in quarter hours);
// nothing when either schedule table cannot be built.
std::vector<std::string> weakerSchedules(const Config& old_cfg, const Config& new_cfg);

}  // namespace brisel::config
