// The sensitive-site table and the two tests on it.
#include "internal/webproxy/sensitive.h"

namespace brisel::webproxy {
namespace {

constexpr std::string_view kSites[] = {
    // Payment, wallet, money-transfer and pay-later services (35).
    "paypal.com", "paypal.me", "venmo.com", "stripe.com", "squareup.com", "cash.app", "wise.com",
    "westernunion.com", "moneygram.com", "remitly.com", "worldremit.com", "xoom.com", "zellepay.com",
    "klarna.com", "afterpay.com", "affirm.com", "clearpay.co.uk", "sezzle.com", "payoneer.com", "skrill.com",
    "neteller.com", "paysafecard.com", "alipay.com", "tenpay.com", "paytm.com", "phonepe.com",
    "mercadopago.com", "adyen.com", "authorize.net", "braintreegateway.com", "razorpay.com", "trustly.com",
    "vipps.no", "twint.ch", "bizum.es",
    // Crypto-currency exchanges (5).
    "coinbase.com", "binance.com", "kraken.com", "gemini.com", "bitstamp.net",
    // Share brokers (7).
    "schwab.com", "fidelity.com", "vanguard.com", "etrade.com", "robinhood.com", "interactivebrokers.com",
    "tdameritrade.com",
    // Banks (95).
    "chase.com", "bankofamerica.com", "wellsfargo.com", "citi.com", "citibank.com", "usbank.com", "pnc.com",
    "truist.com", "capitalone.com", "tdbank.com", "bmo.com", "rbcroyalbank.com", "scotiabank.com", "cibc.com",
    "td.com", "desjardins.com", "hsbc.com", "hsbc.co.uk", "barclays.co.uk", "lloydsbank.com", "natwest.com",
    "santander.co.uk", "halifax.co.uk", "nationwide.co.uk", "rbs.co.uk", "tsb.co.uk", "metrobankonline.co.uk",
    "bnpparibas.com", "societegenerale.com", "credit-agricole.fr", "labanquepostale.fr", "caisse-epargne.fr",
    "deutsche-bank.de", "commerzbank.de", "sparkasse.de", "dkb.de", "ing.nl", "abnamro.nl",
    "rabobank.nl", "kbc.be", "belfius.be", "santander.es", "bbva.es", "caixabank.es", "bancosabadell.com",
    "intesasanpaolo.com", "unicredit.it", "ubs.com", "credit-suisse.com", "postfinance.ch", "raiffeisen.ch",
    "nordea.com", "danskebank.dk", "seb.se", "swedbank.se", "handelsbanken.se", "dnb.no", "op.fi", "pkobp.pl",
    "mbank.pl", "erstegroup.com", "bankaustria.at", "aib.ie", "bankofireland.com", "commbank.com.au",
    "westpac.com.au", "anz.com", "nab.com.au", "asb.co.nz", "kiwibank.co.nz", "dbs.com.sg", "ocbc.com",
    "uob.com.sg", "maybank.com", "cimb.com", "hdfcbank.com", "icicibank.com", "sbi.co.in", "axisbank.com",
    "mufg.jp", "smbc.co.jp", "mizuhobank.co.jp", "kbstar.com", "shinhan.com", "hangseng.com", "bochk.com",
    "icbc.com.cn", "itau.com.br", "bradesco.com.br", "banorte.com", "standardbank.co.za",
    "fnb.co.za", "absa.co.za", "nedbank.co.za", "capitecbank.co.za",
    // Card networks and issuers (5).
    "visa.com", "mastercard.com", "americanexpress.com", "discover.com", "dinersclub.com",
    // Online-only banks (5).
    "revolut.com", "n26.com", "monzo.com", "chime.com", "starlingbank.com",
    // Password managers (5).
    "1password.com", "lastpass.com", "bitwarden.com", "dashlane.com", "keepersecurity.com",
    // Identity and sign-in providers, one of them the government's (8).
    "login.gov", "okta.com", "auth0.com", "onelogin.com", "duosecurity.com", "microsoftonline.com", "id.me",
    "pingidentity.com",
    // One private mail service (2).
    "proton.me", "protonmail.com",
    // Public and private health and health-record portals, three in government zones (11).
    "mychart.com", "kaiserpermanente.org", "nhs.uk", "followmyhealth.com", "athenahealth.com",
    "myhealthrecord.com", "onemedical.com", "healthvault.com", "healthcare.gov", "medicare.gov", "va.gov",
};
static_assert(std::size(kSites) == 178);

// The labels of a host, last first, without allocating: calls f(label) until
// f returns true.
template <class F>
bool AnyLabel(std::string_view host, F f) {
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (f(label)) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

}  // namespace

std::span<const std::string_view> sensitiveSites() { return kSites; }

bool listedSensitive(std::string_view host) {
  for (std::string_view site : kSites) {
    if (host == site) return true;
    if (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.') return true;
  }
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos) return false;  // a single label, "gov" included
  std::string_view top = host.substr(last_dot + 1);
  size_t before = host.rfind('.', last_dot == 0 ? 0 : last_dot - 1);
  std::string_view second = before == std::string_view::npos || last_dot == 0
                                ? host.substr(0, last_dot)
                                : host.substr(before + 1, last_dot - before - 1);
  return top == "gov" || top == "mil" || second == "gov" || second == "mil";
}

bool namedSensitive(std::string_view host) {
  return AnyLabel(host, [](std::string_view label) {
    for (std::string_view word : bankWords) {
      if (label.find(word) != std::string_view::npos) return true;
    }
    return false;
  });
}

}  // namespace brisel::webproxy
