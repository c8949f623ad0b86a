#include "internal/lookalike/tables.h"

#include <array>

namespace brisel::lookalike {
namespace {

using V = std::vector<std::string>;

std::vector<Brand> MakeBrands() {
  return {
      {"microsoft", "Microsoft",
       V{"microsoft.com", "microsoftonline.com", "microsoftonline-p.com", "office.com",
         "office365.com", "office.net", "outlook.com", "live.com", "live.net", "hotmail.com",
         "msn.com", "onedrive.com", "sharepoint.com", "sharepointonline.com", "skype.com",
         "xbox.com", "xboxlive.com", "bing.com", "windows.com", "windows.net",
         "windowsupdate.com", "azure.com", "azure.net", "azureedge.net", "msft.net",
         "msauth.net", "msftauth.net", "msauthimages.net", "msecnd.net", "msocdn.com", "aka.ms",
         "microsoft365.com", "1drv.com", "1drv.ms", "onenote.com", "visualstudio.com",
         "msidentity.com", "passport.net"},
       V{"microsoft"},
       V{"microsoft", "microsoftonline", "office365", "outlook", "hotmail", "onedrive",
         "sharepoint", "skype", "xbox"},
       V{"microsoft", "office 365", "office365", "microsoft 365", "outlook.com", "hotmail",
         "onedrive", "sharepoint", "skype"}},
      {"google", "Google",
       V{"google.com", "gmail.com", "googlemail.com", "youtube.com", "youtu.be", "googleapis.com",
         "gstatic.com", "googleusercontent.com", "googlevideo.com", "ggpht.com", "goo.gl", "g.co",
         "withgoogle.com", "ytimg.com"},
       V{"google", "youtube"}, V{"google", "gmail", "googlemail", "youtube"},
       V{"google", "gmail"}},
      {"apple", "Apple",
       V{"apple.com", "icloud.com", "me.com", "mac.com", "itunes.com", "apple-cloudkit.com",
         "icloud-content.com", "mzstatic.com", "cdn-apple.com", "aaplimg.com", "apple.news",
         "apple-dns.net"},
       V{"apple"}, V{"apple", "appleid", "icloud", "itunes"},
       V{"apple id", "apple account", "icloud", "itunes", "apple"}},
      {"paypal", "PayPal", V{"paypal.com", "paypal.me", "paypalobjects.com", "paypal-community.com"},
       V{"paypal"}, V{"paypal"}, V{"paypal"}},
      {"amazon", "Amazon",
       V{"amazon.com", "primevideo.com", "media-amazon.com", "ssl-images-amazon.com",
         "images-amazon.com", "amazontrust.com", "amazonpay.com", "a2z.com", "amazon.dev"},
       V{"amazon"}, V{"amazon"}, V{"amazon", "prime video"}},
      {"facebook", "Facebook",
       V{"facebook.com", "fb.com", "fb.me", "fbcdn.net", "facebook.net", "messenger.com",
         "meta.com", "fbsbx.com"},
       V{"facebook"}, V{"facebook"}, V{"facebook", "meta business", "meta for business"}},
      {"instagram", "Instagram", V{"instagram.com", "cdninstagram.com", "ig.me"}, V{},
       V{"instagram"}, V{"instagram"}},
      {"whatsapp", "WhatsApp", V{"whatsapp.com", "whatsapp.net", "wa.me"}, V{}, V{"whatsapp"},
       V{"whatsapp"}},
      {"netflix", "Netflix",
       V{"netflix.com", "netflix.net", "nflxext.com", "nflximg.net", "nflxvideo.net",
         "nflxso.net"},
       V{"netflix"}, V{"netflix"}, V{"netflix"}},
      {"linkedin", "LinkedIn", V{"linkedin.com", "licdn.com", "lnkd.in"}, V{}, V{"linkedin"},
       V{"linkedin"}},
      {"dropbox", "Dropbox",
       V{"dropbox.com", "dropboxapi.com", "dropboxusercontent.com", "db.tt"}, V{}, V{"dropbox"},
       V{"dropbox"}},
      {"docusign", "Docusign", V{"docusign.com", "docusign.net"}, V{}, V{"docusign"},
       V{"docusign"}},
      {"adobe", "Adobe",
       V{"adobe.com", "adobelogin.com", "adobe.io", "typekit.net", "acrobat.com"}, V{},
       V{"adobe"}, V{"adobe"}},
      {"dhl", "DHL", V{"dhl.com"}, V{"dhl"}, V{}, V{"dhl"}},
      {"fedex", "FedEx", V{"fedex.com"}, V{}, V{"fedex"}, V{"fedex"}},
      {"usps", "USPS", V{"usps.com"}, V{}, V{"usps"}, V{"usps"}},
      {"chase", "Chase", V{"chase.com", "jpmorgan.com", "jpmorganchase.com", "chasecdn.com"},
       V{}, V{"chase", "jpmorgan"}, V{"chase", "jpmorgan"}},
      {"bankofamerica", "Bank of America", V{"bankofamerica.com", "bofa.com"}, V{},
       V{"bankofamerica"}, V{"bank of america"}},
      {"wellsfargo", "Wells Fargo", V{"wellsfargo.com", "wf.com", "wellsfargomedia.com"}, V{},
       V{"wellsfargo"}, V{"wells fargo"}},
      {"citi", "Citi", V{"citi.com", "citibank.com", "citigroup.com", "citibankonline.com"}, V{},
       V{"citibank", "citi"}, V{"citibank", "citi"}},
      {"capitalone", "Capital One", V{"capitalone.com"}, V{}, V{"capitalone"},
       V{"capital one"}},
      {"amex", "American Express", V{"americanexpress.com", "amex.com", "aexp-static.com"}, V{},
       V{"americanexpress", "amex"}, V{"american express", "amex"}},
      {"coinbase", "Coinbase", V{"coinbase.com"}, V{}, V{"coinbase"}, V{"coinbase"}},
      {"binance", "Binance", V{"binance.com", "binance.us", "bnbstatic.com"}, V{},
       V{"binance"}, V{"binance"}},
      {"metamask", "MetaMask", V{"metamask.io"}, V{}, V{"metamask"}, V{"metamask"}},
      {"steam", "Steam",
       V{"steampowered.com", "steamcommunity.com", "steamstatic.com", "steamusercontent.com",
         "steamgames.com", "steam-chat.com"},
       V{}, V{"steampowered", "steamcommunity", "steam"}, V{"steam", "steamcommunity"}},
      {"roblox", "Roblox", V{"roblox.com", "rbxcdn.com"}, V{}, V{"roblox"}, V{"roblox"}},
      {"discord", "Discord",
       V{"discord.com", "discord.gg", "discordapp.com", "discordapp.net", "discord.media"}, V{},
       V{"discord"}, V{"discord"}},
      {"yahoo", "Yahoo", V{"yahoo.com", "yimg.com"}, V{"yahoo"}, V{"yahoo"}, V{"yahoo"}},
      {"ebay", "eBay", V{"ebay.com", "ebaystatic.com", "ebayimg.com", "ebayinc.com"}, V{"ebay"},
       V{"ebay"}, V{"ebay"}},
      {"walmart", "Walmart", V{"walmart.com", "walmartimages.com", "wal.co"}, V{}, V{"walmart"},
       V{"walmart"}},
      {"spotify", "Spotify", V{"spotify.com", "scdn.co", "spotifycdn.com"}, V{}, V{"spotify"},
       V{"spotify"}},
      {"twitter", "X (Twitter)", V{"twitter.com", "x.com", "twimg.com", "t.co"}, V{},
       V{"twitter"}, V{"twitter"}},
      {"tiktok", "TikTok", V{"tiktok.com", "tiktokcdn.com", "tiktokv.com", "byteoversea.com"},
       V{}, V{"tiktok"}, V{"tiktok"}},
      {"telegram", "Telegram", V{"telegram.org", "t.me", "telegram.me", "telegra.ph"}, V{},
       V{"telegram"}, V{"telegram"}},
      {"github", "GitHub", V{"github.com", "githubusercontent.com", "githubassets.com"}, V{},
       V{"github"}, V{"github"}},
      {"booking", "Booking.com", V{"booking.com", "bstatic.com"}, V{}, V{}, V{"booking.com"}},
  };
}

constexpr std::array<std::string_view, 11> kSharedHosts{
    // Microsoft's forms and presentations
    "forms.office.com", "forms.microsoft.com", "forms.cloud.microsoft", "sway.office.com",
    "sway.cloud.microsoft",
    // Google's site builder
    "sites.google.com",
    // Adobe's page builders
    "express.adobe.com", "new.express.adobe.com", "spark.adobe.com",
    // Discord's attachment hosts
    "cdn.discordapp.com", "media.discordapp.net"};

constexpr std::array<std::string_view, 10> kSharedSuffixes{
    // Microsoft's cloud: storage and web endpoints, cloud applications
    "blob.core.windows.net", "web.core.windows.net", "azurewebsites.net", "cloudapp.azure.com",
    // Microsoft's document sharing
    "sharepoint.com",
    // user content of Google, Dropbox and GitHub
    "googleusercontent.com", "dropboxusercontent.com", "githubusercontent.com",
    // Amazon's web services, Facebook's file host
    "amazonaws.com", "fbsbx.com"};

constexpr std::array<std::string_view, 17> kDeliveryNetworks{
    "akamai.net",    "akamaiedge.net", "akamaihd.net",       "akamaized.net", "edgekey.net",
    "edgesuite.net", "fastly.net",     "fastlylb.net",       "cloudflare.net", "cloudfront.net",
    "azurefd.net",   "azureedge.net",  "trafficmanager.net", "msedge.net",    "edgecastcdn.net",
    "llnwd.net",     "omtrdc.net"};

}  // namespace

const std::vector<Brand>& BuiltinBrands() {
  static const std::vector<Brand> brands = MakeBrands();
  return brands;
}

std::span<const std::string_view> SharedHosts() { return kSharedHosts; }
std::span<const std::string_view> SharedSuffixes() { return kSharedSuffixes; }
std::span<const std::string_view> DeliveryNetworks() { return kDeliveryNetworks; }

}  // namespace brisel::lookalike
