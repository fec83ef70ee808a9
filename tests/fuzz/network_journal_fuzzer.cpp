// The network journal as the host reads it at start-up: any bytes are either refused whole or give a
// bounded journal that reads back to itself once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/controller/network_journal.h"

namespace {

using namespace vesk::controller;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto journal = ParseJournal(text);
  if (!journal) return 0;
  check(text.size() <= kJournalMaxBytes);
  check(journal->cores.size() + journal->routes.size() + journal->dnsAliases.size() + (journal->proxy ? 1 : 0) <=
        kJournalMaxEntries);
  for (const auto& core : journal->cores) check(core.processId != 0);
  for (const auto& alias : journal->dnsAliases) check(!alias.empty() && alias.find(L'\0') == std::wstring::npos);
  // A replay deletes a host route or the tunnel's own default route, never the machine's or a subnet.
  for (const auto& route : journal->routes) {
    if (!IsControllerRoute(route)) continue;
    check(route.mask == Ipv4Address{255, 255, 255, 255} ||
          (route.mask == Ipv4Address{} && route.destination == Ipv4Address{} &&
           route.gateway == Ipv4Address{10, 252, 252, 1}));
    check(route.gateway != Ipv4Address{});
  }
  // What it lists reads back to itself once written again.
  check(ParseJournal(FormatJournal(*journal)) == journal);
  return 0;
}
