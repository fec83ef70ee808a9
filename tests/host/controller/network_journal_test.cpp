#include "host/controller/network_journal.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::testing {
namespace {

namespace ctl = vesk::controller;

ctl::NetworkJournal Everything() {
  ctl::NetworkJournal journal;
  journal.cores = {{"sing-box", 4242, 133'512'345'678'901'234ull}, {"tun2socks", 7, 1}};
  journal.routes = {{{203, 0, 113, 7}, {255, 255, 255, 255}, {192, 168, 1, 1}}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 252, 252, 1}}};
  journal.ipv6Routes = {{false, 0x2000000ull + 12}, {true, 0x2000000ull + 12}};
  journal.proxy = ctl::NetworkJournal::SavedProxy{1, L"corp proxy:8080", L"*.local;<local> «ж»", 0};
  journal.dnsAliases = {L"VeskVPN", L"Ethernet 2"};
  return journal;
}

TEST(NetworkJournalTest, WhatIsWrittenIsReadBackWhole) {
  for (const ctl::NetworkJournal& journal : {Everything(), ctl::NetworkJournal{}}) {
    const std::string text = ctl::FormatJournal(journal);
    const auto read = ctl::ParseJournal(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, journal);
  }
  ctl::NetworkJournal emptyTexts;
  emptyTexts.proxy = ctl::NetworkJournal::SavedProxy{0, L"", L"", 1};
  EXPECT_EQ(ctl::ParseJournal(ctl::FormatJournal(emptyTexts)), emptyTexts);
}

TEST(NetworkJournalTest, AnythingMalformedIsRefusedAsAWhole) {
  const std::string good = ctl::FormatJournal(Everything());
  const std::string head = "veskvpn-network-journal 1\n";
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"cut inside a line", good.substr(0, good.size() - 3)},
      {"no version line", good.substr(head.size())},
      {"another version", "veskvpn-network-journal 2\n"},
      {"unknown entry", head + "registry HKLM 1\n"},
      {"leading zero in an address", head + "route 203.0.113.07 255.255.255.255 192.168.1.1\n"},
      {"three parts", head + "route 203.0.113 255.255.255.255 192.168.1.1\n"},
      {"part over 255", head + "route 203.0.113.256 255.255.255.255 192.168.1.1\n"},
      {"a name, not an address", head + "route evil.example 255.255.255.255 192.168.1.1\n"},
      {"a command in an address", head + "route 1.2.3.4&calc 255.255.255.255 192.168.1.1\n"},
      {"windows line ends", head + "route 203.0.113.7 255.255.255.255 192.168.1.1\r\n"},
      {"two spaces", head + "route  203.0.113.7 255.255.255.255 192.168.1.1\n"},
      {"missing field", head + "route 203.0.113.7 255.255.255.255\n"},
      {"extra field", head + "core xray 1 2 3\n"},
      {"unknown core", head + "core cmd 1 2\n"},
      {"process id zero", head + "core xray 0 2\n"},
      {"process id not a number", head + "core xray 0x10 2\n"},
      {"negative time", head + "core xray 10 -2\n"},
      {"process id over 32 bits", head + "core xray 4294967296 2\n"},
      {"odd hex", head + "proxy 1 abc - 0\n"},
      {"upper-case hex", head + "proxy 1 4A - 0\n"},
      {"invalid UTF-8", head + "proxy 1 ff - 0\n"},
      {"NUL in a text", head + "proxy 1 6100 - 0\n"},
      {"two proxy entries", head + "proxy 1 - - 0\nproxy 0 - - 0\n"},
      {"an IPv6 route other than the guard's", head + "route6 ::/0 33554444\n"},
      {"an IPv6 half written another way", head + "route6 0::/1 33554444\n"},
      {"an IPv6 route without its interface", head + "route6 ::/1\n"},
      {"an IPv6 route on interface zero", head + "route6 8000::/1 0\n"},
      {"an interface with a leading zero", head + "route6 8000::/1 033554444\n"},
      {"empty DNS alias", head + "dns -\n"},
      {"blank line", head + "\n"},
      {"too large", head + std::string(ctl::kJournalMaxBytes, 'x') + "\n"},
  };
  for (const auto& [name, text] : refused) EXPECT_FALSE(ctl::ParseJournal(text)) << name;

  std::string many = head;
  for (std::size_t i = 0; i <= ctl::kJournalMaxEntries; ++i) many += "dns 61\n";
  EXPECT_FALSE(ctl::ParseJournal(many));
  many.erase(many.size() - 7);
  EXPECT_TRUE(ctl::ParseJournal(many));
}

// A replay deletes only what the controller adds; the rest of a planted journal must stay untouched.
TEST(NetworkJournalTest, OnlyServerHostRoutesAndTheTunnelsDefaultRouteAreTheControllers) {
  struct Case {
    const char* name;
    ctl::NetworkJournal::Route route;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"a server's host route", {{203, 0, 113, 7}, {255, 255, 255, 255}, {192, 168, 1, 1}}, true},
      {"the tunnel's default route", {{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 252, 252, 1}}, true},
      {"the machine's default route", {{0, 0, 0, 0}, {0, 0, 0, 0}, {192, 168, 1, 1}}, false},
      {"another VPN's subnet", {{10, 8, 0, 0}, {255, 255, 255, 0}, {10, 8, 0, 1}}, false},
      {"half the address space", {{0, 0, 0, 0}, {128, 0, 0, 0}, {10, 252, 252, 1}}, false},
      {"a host route without a next hop (on-link)", {{192, 168, 1, 20}, {255, 255, 255, 255}, {0, 0, 0, 0}}, false},
      {"a host route to the limited broadcast", {{255, 255, 255, 255}, {255, 255, 255, 255}, {192, 168, 1, 1}}, false},
      {"a default route whose destination is not zero", {{1, 0, 0, 0}, {0, 0, 0, 0}, {10, 252, 252, 1}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ctl::IsControllerRoute(c.route), c.ours) << c.name;
    // Whether ours or not, it reads back as written: the replay, not the parser, decides.
    ctl::NetworkJournal journal;
    journal.routes = {c.route};
    EXPECT_EQ(ctl::ParseJournal(ctl::FormatJournal(journal)), journal) << c.name;
  }
}

}  // namespace
}  // namespace vesk::testing
