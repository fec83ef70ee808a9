// DNS message building and parsing: the per-query cost of the resolver's own wire and JSON handling.
#include <benchmark/benchmark.h>

#include "app/services/dns_message.h"

namespace {

using vesk::DnsMessage;

QByteArray answerWithRecords(int count) {
  QByteArray response = DnsMessage::_buildDnsUdpQueryA(QStringLiteral("vpn.example.com"), 0x1234);
  response[2] = char(0x81);
  response[3] = char(0x80);
  response[7] = char(count);
  for (int i = 0; i < count; ++i) {
    // Name pointer, type A, class IN, TTL 300, length 4, address 192.0.2.i
    response.append(QByteArray::fromHex("c00c00010001 0000012c 0004").replace(' ', ""));
    response.append(QByteArray::fromHex("c00002"));
    response.append(char(i));
  }
  return response;
}

void BM_BuildQuery(benchmark::State& state) {
  const QString name = QStringLiteral("edge-17.vpn.example.com");
  uint16_t id = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DnsMessage::_buildDnsUdpQueryA(name, id++));
}
BENCHMARK(BM_BuildQuery);

void BM_ParseUdpAnswer(benchmark::State& state) {
  const QByteArray response = answerWithRecords(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(DnsMessage::_parseDnsUdpResponseA(response));
  state.SetBytesProcessed(int64_t(state.iterations()) * response.size());
}
BENCHMARK(BM_ParseUdpAnswer)->Arg(1)->Arg(4)->Arg(16);

void BM_ParseJsonAnswer(benchmark::State& state) {
  QString body = QStringLiteral(R"({"Status":0,"TC":false,"RD":true,"RA":true,"Question":[{"name":"vpn.example.com.","type":1}],"Answer":[)");
  for (int i = 0; i < state.range(0); ++i) {
    if (i) body += u',';
    body += QStringLiteral(R"({"name":"vpn.example.com.","type":1,"TTL":300,"data":"192.0.2.%1"})").arg(i);
  }
  body += QStringLiteral("]}");
  for (auto _ : state) benchmark::DoNotOptimize(DnsMessage::_parseDnsJsonAnswersA(200, body));
  state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_ParseJsonAnswer)->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
