#include "app/services/server_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "app/foundation/app_error.h"
#include "app/services/dns_message.h"
#include "tests/support/dns/dns_answer.h"
#include "tests/support/dns/loopback_dns_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::aRecord;
using testing::CannedResponse;
using testing::cnameRecord;
using testing::dnsAnswer;
using testing::DnsReply;
using testing::LoopbackDnsServer;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::runTask;

// What the injected system resolver does; shared with its threads, which may outlive a test.
struct FakeSystemResolver {
  std::mutex mutex;
  std::vector<LookupFamily> calls;
  std::vector<QString> names;
  std::function<QList<QHostAddress>(LookupFamily)> answer = [](LookupFamily) -> QList<QHostAddress> {
    throw AppError(QStringLiteral("no such host"));
  };
};

std::vector<DnsReply> silent(const QByteArray&) { return {}; }

// Lets abandoned HTTP requests run out and their replies be deleted before the test's servers go.
void drainEvents(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

DnsReply answerWith(const QByteArray& query, const char* address) {
  return {dnsAnswer(query, {aRecord(address)})};
}

class ServerResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three resolvers on three loopback addresses sharing one port, as the real ones share port 53.
    for (int attempt = 0; attempt < 10 && dns_.empty(); ++attempt) {
      try {
        auto first = std::make_unique<LoopbackDnsServer>("127.0.0.1", 0, silent);
        const uint16_t port = first->port();
        auto second = std::make_unique<LoopbackDnsServer>("127.0.0.2", port, silent);
        auto third = std::make_unique<LoopbackDnsServer>("127.0.0.3", port, silent);
        dns_.push_back(std::move(first));
        dns_.push_back(std::move(second));
        dns_.push_back(std::move(third));
      } catch (const std::runtime_error&) {
      }
    }
    ASSERT_EQ(dns_.size(), 3u);

    settings_.googleDnsOrigin = QString::fromStdString(http_.baseUrl());
    settings_.cloudflareDnsOrigin = QString::fromStdString(http_.baseUrl());
    settings_.udpResolvers = {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3")};
    settings_.udpPort = dns_[0]->port();
    settings_.systemLookupLimit = 2s;
    settings_.dnsOverHttpsLimit = 2s;
    settings_.udpLimit = 300ms;
    settings_.systemLookup = [system = system_](const QString& name, LookupFamily family) {
      std::function<QList<QHostAddress>(LookupFamily)> answer;
      {
        std::lock_guard lock(system->mutex);
        system->calls.push_back(family);
        system->names.push_back(name);
        answer = system->answer;
      }
      return answer(family);
    };
    settings_.onStep = [this](const ResolverStepReport& step) { steps_.push_back(step.step); };
  }

  std::vector<LookupFamily> systemCalls() {
    std::lock_guard lock(system_->mutex);
    return system_->calls;
  }

  std::vector<QString> lookedUpNames() {
    std::lock_guard lock(system_->mutex);
    return system_->names;
  }

  std::vector<std::string> httpTargets() {
    std::vector<std::string> targets;
    for (const RecordedRequest& request : http_.requests()) targets.push_back(request.target);
    return targets;
  }

  std::shared_ptr<FakeSystemResolver> system_ = std::make_shared<FakeSystemResolver>();
  LoopbackHttpServer http_{[](const RecordedRequest&) { return CannedResponse{503, "Busy", {}, "", 0ms}; }};
  std::vector<std::unique_ptr<LoopbackDnsServer>> dns_;
  ResolverSettings settings_;
  std::vector<QString> steps_;
};

TEST_F(ServerResolverTest, SystemIpv4AnswerEndsTheChain) {
  system_->answer = [](LookupFamily) {
    return QList<QHostAddress>{QHostAddress("203.0.113.7"), QHostAddress("203.0.113.7"), QHostAddress("203.0.113.8")};
  };
  EXPECT_EQ(runTask(ServerResolver::_resolveHostnameToARecords("vpn.example", settings_)),
            QStringList({"203.0.113.7", "203.0.113.8"}));
  EXPECT_THAT(systemCalls(), ElementsAre(LookupFamily::ipv4Only));
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(dns_[0]->queries().empty());
}

TEST_F(ServerResolverTest, EmptyIpv4LookupGoesOnToAnyFamily) {
  system_->answer = [](LookupFamily family) {
    if (family == LookupFamily::ipv4Only) return QList<QHostAddress>{};
    return QList<QHostAddress>{QHostAddress("2001:db8::1"), QHostAddress("10.0.0.5"), QHostAddress("10.0.0.5")};
  };
  EXPECT_EQ(runTask(ServerResolver::_resolveHostnameToARecords("vpn.example", settings_)), QStringList({"10.0.0.5"}));
  EXPECT_THAT(systemCalls(), ElementsAre(LookupFamily::ipv4Only, LookupFamily::any));
  EXPECT_THAT(steps_, ElementsAre("system-ipv4", "system-any"));
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(ServerResolverTest, FailedIpv4LookupSkipsAnyFamily) {
  http_.setHandler([](const RecordedRequest&) {
    return CannedResponse{200, "OK", {{"Content-Type", "application/dns-json"}},
                          R"({"Answer":[{"type":1,"data":"192.0.2.44"}]})", 0ms};
  });
  EXPECT_EQ(runTask(ServerResolver::_resolveHostnameToARecords("vpn.example", settings_)), QStringList({"192.0.2.44"}));
  EXPECT_THAT(systemCalls(), ElementsAre(LookupFamily::ipv4Only));
  EXPECT_THAT(steps_, ElementsAre("system-ipv4", "google-doh"));
  ASSERT_EQ(http_.requests().size(), 1u);  // Cloudflare is not asked
  const RecordedRequest request = http_.requests()[0];
  EXPECT_EQ(request.target, "/resolve?name=vpn.example&type=1");
  EXPECT_EQ(request.header("accept"), "");
}

TEST_F(ServerResolverTest, ChainRunsInOrderUntilUdpAnswers) {
  http_.setHandler([](const RecordedRequest& request) {
    if (request.target.rfind("/resolve", 0) == 0) return CannedResponse{503, "Busy", {}, "", 0ms};
    return CannedResponse{200, "OK", {}, "not json", 0ms};
  });
  dns_[1]->setHandler([](const QByteArray& query) { return std::vector<DnsReply>{answerWith(query, "198.51.100.2")}; });
  dns_[2]->setHandler([](const QByteArray& query) { return std::vector<DnsReply>{answerWith(query, "198.51.100.3")}; });

  EXPECT_EQ(runTask(ServerResolver::_resolveHostnameToARecords("vpn.example", settings_)), QStringList({"198.51.100.2"}));
  EXPECT_THAT(steps_, ElementsAre("system-ipv4", "google-doh", "cloudflare-doh", "udp-dns"));
  EXPECT_THAT(httpTargets(), ElementsAre("/resolve?name=vpn.example&type=1", "/dns-query?name=vpn.example&type=1"));
  EXPECT_EQ(http_.requests()[1].header("accept"), "application/dns-json");
  EXPECT_EQ(dns_[0]->queries().size(), 1u);
  EXPECT_EQ(dns_[1]->queries().size(), 1u);
  EXPECT_TRUE(dns_[2]->queries().empty());  // stops at the first resolver that answered
}

TEST_F(ServerResolverTest, NameThatResolvesNowhereGivesEmptyListAfterEveryStep) {
  settings_.systemLookupLimit = 100ms;
  settings_.dnsOverHttpsLimit = 200ms;
  http_.setHandler([](const RecordedRequest&) { return CannedResponse{200, "OK", {}, "{}", 400ms}; });  // too late
  EXPECT_TRUE(runTask(ServerResolver::_resolveHostnameToARecords("nowhere.invalid", settings_)).isEmpty());
  EXPECT_THAT(steps_, ElementsAre("system-ipv4", "google-doh", "cloudflare-doh", "udp-dns"));
  for (const auto& server : dns_) EXPECT_EQ(server->queries().size(), 1u) << server->address();
  drainEvents(500ms);
}

TEST_F(ServerResolverTest, SlowSystemLookupIsAbandonedWithoutBlockingTheLoop) {
  auto finishedLate = std::make_shared<std::atomic<bool>>(false);
  settings_.systemLookupLimit = 150ms;
  settings_.systemLookup = [finishedLate](const QString&, LookupFamily) {
    std::this_thread::sleep_for(600ms);
    finishedLate->store(true);
    return QList<QHostAddress>{QHostAddress("192.0.2.99")};
  };
  settings_.udpResolvers = {QHostAddress("127.0.0.1")};
  dns_[0]->setHandler([](const QByteArray& query) { return std::vector<DnsReply>{answerWith(query, "192.0.2.5")}; });

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(10);
  EXPECT_EQ(runTask(ServerResolver::_resolveHostnameToARecords("slow.example", settings_)), QStringList({"192.0.2.5"}));
  EXPECT_GT(ticks, 3);  // the loop kept running while the lookup hung

  // The abandoned lookup completes on its own thread; nothing may touch the finished coroutine.
  QElapsedTimer waited;
  waited.start();
  while (!finishedLate->load() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  std::this_thread::sleep_for(50ms);
  QCoreApplication::processEvents();
  EXPECT_TRUE(finishedLate->load());
}

TEST_F(ServerResolverTest, UdpAcceptsOnlyTheResolversOwnMatchingAnswer) {
  // Resolver 1: a wrong identifier, then an answer from another port; neither counts, so it falls silent.
  dns_[0]->setHandler([](const QByteArray& query) {
    QByteArray wrongId = dnsAnswer(query, {aRecord("192.0.2.66")});
    wrongId[1] = char(wrongId[1] ^ 0x01);
    DnsReply otherPort{dnsAnswer(query, {aRecord("192.0.2.67")}), true};
    return std::vector<DnsReply>{{wrongId}, otherPort};
  });
  // Resolver 2: a stray datagram first, then the real answer within the same wait.
  dns_[1]->setHandler([](const QByteArray& query) {
    QByteArray stray = dnsAnswer(query, {aRecord("192.0.2.68")});
    stray[0] = char(stray[0] ^ 0x80);
    return std::vector<DnsReply>{{stray}, {dnsAnswer(query, {cnameRecord("edge.example"), aRecord("192.0.2.10")}), false, 20ms}};
  });
  EXPECT_EQ(runTask(ServerResolver::_resolveARecordsViaUdpDns("vpn.example", settings_)), QStringList({"192.0.2.10"}));
  EXPECT_TRUE(dns_[2]->queries().empty());
}

TEST_F(ServerResolverTest, UdpQueriesCarryFreshIdentifiersAndTheName) {
  settings_.udpLimit = 100ms;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(runTask(ServerResolver::_resolveARecordsViaUdpDns("a..b.", settings_)).isEmpty());
  }
  std::set<int> ids;
  for (const auto& server : dns_) {
    for (const QByteArray& query : server->queries()) {
      ASSERT_GE(query.size(), 12);
      const int id = (uchar(query[0]) << 8) | uchar(query[1]);
      EXPECT_LE(id, 65534);
      EXPECT_EQ(query, DnsMessage::_buildDnsUdpQueryA("a.b", uint16_t(id)));
      ids.insert(id);
    }
  }
  EXPECT_GT(ids.size(), 1u);  // nine draws from 65535 values
}

TEST_F(ServerResolverTest, UdpMovesOnPastTruncatedAndEmptyAnswers) {
  dns_[0]->setHandler([](const QByteArray& query) {
    return std::vector<DnsReply>{{dnsAnswer(query, {aRecord("192.0.2.1")}).chopped(3)}};
  });
  dns_[1]->setHandler([](const QByteArray& query) { return std::vector<DnsReply>{{dnsAnswer(query, {})}}; });
  dns_[2]->setHandler([](const QByteArray& query) {
    return std::vector<DnsReply>{{dnsAnswer(query, {aRecord("192.0.2.3"), aRecord("192.0.2.3"), aRecord("192.0.2.4")})}};
  });
  EXPECT_EQ(runTask(ServerResolver::_resolveARecordsViaUdpDns("vpn.example", settings_)),
            QStringList({"192.0.2.3", "192.0.2.4"}));
}

TEST_F(ServerResolverTest, OverlongLabelSendsNothing) {
  EXPECT_TRUE(runTask(ServerResolver::_resolveARecordsViaUdpDns(QString(64, u'x') + ".example", settings_)).isEmpty());
  for (const auto& server : dns_) EXPECT_TRUE(server->queries().empty());
}

TEST_F(ServerResolverTest, DnsOverHttpsEncodesTheNameAndReadsJson) {
  http_.setHandler([](const RecordedRequest&) {
    return CannedResponse{200, "OK", {{"Content-Type", "application/dns-json"}},
                          R"({"Answer":[{"type":"1","data":"192.0.2.8"},{"type":1,"data":"\"192.0.2.9\" "}]})", 0ms};
  });
  EXPECT_EQ(runTask(ServerResolver::_resolveARecordsViaGoogleDns("a b&c", settings_)), QStringList({"192.0.2.9"}));
  EXPECT_EQ(runTask(ServerResolver::_resolveARecordsViaCloudflareDns("a b&c", settings_)), QStringList({"192.0.2.9"}));
  EXPECT_THAT(httpTargets(), ElementsAre("/resolve?name=a%20b%26c&type=1", "/dns-query?name=a+b%26c&type=1"));
}

TEST_F(ServerResolverTest, DnsOverHttpsFailuresGiveEmptyLists) {
  settings_.dnsOverHttpsLimit = 150ms;
  http_.setHandler([](const RecordedRequest&) { return CannedResponse{200, "OK", {}, "{}", 400ms}; });
  EXPECT_TRUE(runTask(ServerResolver::_resolveARecordsViaGoogleDns("vpn.example", settings_)).isEmpty());
  drainEvents(500ms);
  settings_.cloudflareDnsOrigin = QStringLiteral("http://127.0.0.1:1");  // nothing listens
  EXPECT_TRUE(runTask(ServerResolver::_resolveARecordsViaCloudflareDns("vpn.example", settings_)).isEmpty());
}

// The system resolver knows only vpn.example; everything else fails at once and ends in silent UDP.
class ResolveAllTest : public ServerResolverTest {
 protected:
  void SetUp() override {
    ServerResolverTest::SetUp();
    settings_.udpLimit = 50ms;
    settings_.systemLookup = [system = system_](const QString& name, LookupFamily family) {
      {
        std::lock_guard lock(system->mutex);
        system->calls.push_back(family);
        system->names.push_back(name);
      }
      if (name != "vpn.example") throw AppError("no such host");
      return QList<QHostAddress>{QHostAddress("192.0.2.20"), QHostAddress("192.0.2.21")};
    };
  }

  QStringList resolve(const QString& subscription) {
    return runTask(ServerResolver::resolveAllVlessServerIpv4s(subscription, settings_));
  }
};

TEST_F(ResolveAllTest, Ipv4HostNeedsNoLookup) {
  EXPECT_EQ(resolve("  vless://id@203.0.113.7:443?type=ws#x  "), QStringList({"203.0.113.7"}));
  EXPECT_TRUE(lookedUpNames().empty());
}

TEST_F(ResolveAllTest, AddressParameterComesFirst) {
  EXPECT_EQ(resolve("vless://id@vpn.example:443?address=%20198.51.100.2%20&type=ws"), QStringList({"198.51.100.2"}));
  EXPECT_TRUE(lookedUpNames().empty());
  EXPECT_EQ(resolve("vless://id@203.0.113.7:443?address=vpn.example"), QStringList({"192.0.2.20", "192.0.2.21"}));
}

TEST_F(ResolveAllTest, UnresolvableAddressFallsBackToTheHost) {
  EXPECT_EQ(resolve("vless://id@vpn.example:443?address=nowhere.invalid"), QStringList({"192.0.2.20", "192.0.2.21"}));
  const std::vector<QString> names = lookedUpNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "nowhere.invalid");
  EXPECT_EQ(names.back(), "vpn.example");
}

TEST_F(ResolveAllTest, BadQueryLosesOnlyTheAddressParameter) {
  EXPECT_EQ(resolve("vless://id@203.0.113.9:443?address=198.51.100.2&x=%zz"), QStringList({"203.0.113.9"}));
}

TEST_F(ResolveAllTest, NoLinkOrNoHostGivesNothing) {
  EXPECT_TRUE(resolve("not a subscription").isEmpty());
  EXPECT_TRUE(resolve("vless://no-at-sign").isEmpty());
  EXPECT_TRUE(lookedUpNames().empty());
}

TEST_F(ResolveAllTest, SubscriptionAddressIsDownloadedFirst) {
  LoopbackHttpServer subscription([](const RecordedRequest&) {
    return CannedResponse{200, "OK", {}, "vless://id@vpn.example:8443?type=tcp#one\nvless://id@203.0.113.1:443", 0ms};
  });
  EXPECT_EQ(resolve(QString::fromStdString(subscription.baseUrl() + "/sub")), QStringList({"192.0.2.20", "192.0.2.21"}));
  EXPECT_EQ(subscription.requests().size(), 1u);
}

TEST(ServerResolverCollectTest, KeepsIpv4InFirstOrder) {
  EXPECT_EQ(ServerResolver::_collectIpv4Only({QHostAddress("::1"), QHostAddress("10.1.1.1"), QHostAddress("10.0.0.1"),
                                              QHostAddress("10.1.1.1"), QHostAddress("::ffff:10.9.9.9")}),
            QStringList({"10.1.1.1", "10.0.0.1"}));
}

struct LanCase {
  const char* name;
  QList<QList<QHostAddress>> interfaces;
  std::optional<QString> expected;
};
void PrintTo(const LanCase& c, std::ostream* os) { *os << c.name; }


class WindowsLanIpv4Test : public ::testing::TestWithParam<LanCase> {};

TEST_P(WindowsLanIpv4Test, PicksFirstUsableAddress) {
  ResolverSettings settings;
  settings.listInterfaces = [interfaces = GetParam().interfaces] { return interfaces; };
  EXPECT_EQ(runTask(ServerResolver::windowsLanIpv4ForSocks(settings)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsLanIpv4Test,
    ::testing::Values(
        LanCase{"OnlyLinkLocal", {{QHostAddress("127.0.0.1")}, {QHostAddress("169.254.10.20")}}, std::nullopt},
        LanCase{"NoInterfaces", {}, std::nullopt},
        LanCase{"PlatformOrder",
                {{QHostAddress("::1"), QHostAddress("fe80::1")},
                 {QHostAddress("127.0.0.1"), QHostAddress("169.254.1.1"), QHostAddress("192.168.1.5")},
                 {QHostAddress("10.0.0.2")}},
                QString("192.168.1.5")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsLanIpv4ListingTest, ListingFailureGivesNothing) {
  ResolverSettings settings;
  settings.listInterfaces = []() -> QList<QList<QHostAddress>> { throw AppError("listing failed"); };
  EXPECT_EQ(runTask(ServerResolver::windowsLanIpv4ForSocks(settings)), std::nullopt);
}

}  // namespace
}  // namespace vesk
