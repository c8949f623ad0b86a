// The first-run questions and whether they still need asking.
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/uiapi/setup.h"

namespace brisel::uiapi {
namespace {

SetupQuestion question(std::string key, std::string text, std::string note, bool multi) {
  SetupQuestion q;
  q.Key = std::move(key);
  q.Question = std::move(text);
  q.Note = std::move(note);
  q.Multi = multi;
  return q;
}

SetupQuestion goalsQuestion() {
  SetupQuestion q = question("goals", "What do you want help with?",
                             "Pick one or more. Brisel switches on everything each one needs. Ads, malware and "
                             "scams are blocked whatever you pick.",
                             true);
  q.Answers = {
      {"scams", "Protect me from scams",
       "Fake sign-in pages, fake virus warnings and shops only days old are covered with a warning before anything "
       "is typed or paid. Brisel reads each page to tell, by installing its own certificate and decrypting HTTPS, "
       "and asks a site's registry how old it is the first time you open it. Good for a parent's PC."},
      {"adult", "Quit porn",
       "Adult and dating sites blocked in every browser and app, safe search forced, and a filtering resolver that "
       "keeps blocking adult sites even if Brisel is stopped."},
      {"gambling", "Stop gambling", "Betting and casino sites blocked in every browser and app."},
      {"child", "Protect my child",
       "Adult, dating and gambling sites blocked, YouTube restricted, an hour of YouTube and TikTok a day on school "
       "days and two at the weekend, and Brisel locked so they cannot stop it. Give them a standard Windows account, "
       "not an administrator one."},
      {"focus", "Focus on work or study",
       "Social media, games and shopping blocked from 9 to 5 on weekdays. Evenings and weekends are left alone."},
      {"every_ad", "Every ad, including the ones inside pages",
       "Some ads come from the website itself, and a blocklist cannot see inside a page to reach them. Brisel "
       "removes those by installing its own certificate and decrypting each HTTPS page, which means it can read "
       "every site you visit, including your bank. Leave this off if that is too much to hand over."},
  };
  return q;
}

SetupQuestion remoteQuestion() {
  SetupQuestion q = question("remote", "Does anyone help you with this PC remotely?",
                             "A \u201ctech support\u201d scam ends with the caller getting you to install a program "
                             "like AnyDesk, so they can use this PC as if they were sitting at it, your bank included. "
                             "Brisel blocks those programs. Tick any that someone you trust really uses with you; "
                             "leave them all unticked if nobody does.",
                             true);
  for (const char* id : {"quickassist", "anydesk", "teamviewer", "chromeremotedesktop"}) {
    for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
      if (t.ID == id) q.Answers.push_back({t.ID, t.Name, ""});
    }
  }
  return q;
}

SetupQuestion undoQuestion() {
  SetupQuestion q = question("undo", "How do you want to make it stick?",
                             "Adding protection always works straight away; this is about switching it off.", false);
  q.Default = "partner";
  q.Answers = {
      {"partner", "Ask someone I trust",
       "Recommended. Next, a friend, partner or parent scans a QR code with an authenticator app on their phone. "
       "Turning protection down then needs the code their phone shows. Nothing is sent to them or to us."},
      {"day", "Make me wait a day",
       "Anything that turns protection down waits 24 hours, which is longer than an urge lasts."},
      {"none", "Not now", "Changes apply straight away. You can add either later, under Protection."},
  };
  return q;
}

// A browser policy somebody chose (the content filter counts with QUIC blocked).
bool browserPolicyChosen(const config::Config& c) {
  const config::Browsers& b = c.Browsers;
  return b.LockDoH || b.BlockIncognito || b.LockProxy || b.BlockProxyExtensions || b.ProtectWebRTC ||
         b.BlockNotifications || b.SafeBrowsing || (c.WebFilter.Enabled && c.WebFilter.BlockQUIC);
}

// Anything a person sets by hand, which means the machine is configured.
bool configuredByHand(const config::Config& c) {
  return c.Protection.UnblockDelay > Duration(0) || c.Protection.LockService || browserPolicyChosen(c) ||
         c.Egress.Enabled || !c.Filtering.Block.empty() || !c.Filtering.CustomLists.empty() ||
         !c.Apps.Rules.empty() || !c.Paths.Rules.empty() || !c.Extensions.Rules.empty() || !c.Schedules.empty() ||
         !c.Plans.empty() || c.SafeSearch.Enabled;
}

}  // namespace

bool NeedsSetup(const config::Config& c) { return c.SetupAt.IsZero() && !configuredByHand(c); }

std::vector<SetupQuestion> setupQuestions() { return {goalsQuestion(), remoteQuestion(), undoQuestion()}; }

}  // namespace brisel::uiapi
