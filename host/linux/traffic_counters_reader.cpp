#include "host/linux/traffic_counters_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <memory>

#include "host/linux/proxy_core.h"
#include "host/linux/query_stats_codec.h"

namespace vesk::linux_host {
namespace {

// A QueryStats answer holds a few dozen bytes per counter; the clash API's /connections lists every open
// connection (a few hundred bytes each).
constexpr qint64 kGrpcAnswerLimit = 64 * 1024;
constexpr qint64 kClashAnswerLimit = 4 * 1024 * 1024;

constexpr char kV2rayQueryStatsPath[] = "/v2ray.core.app.stats.command.StatsService/QueryStats";
constexpr char kXrayQueryStatsPath[] = "/xray.app.stats.command.StatsService/QueryStats";
constexpr char kInboundPattern[] = "inbound>>>";
// The document's two inbounds.
constexpr const char* kInboundTags[] = {"http-in", "socks-in"};

// Qt 6.4 takes the trailers of a gRPC answer over HTTP/2 (a second header block) for late metadata and
// complains about caching once per read, a line a second while connected. Those two lines alone are
// dropped; every other message goes to the handler that was there before.
QtMessageHandler g_previousHandler = nullptr;

void DropTrailerCachingNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("setCachingEnabled:")) ||
      message == QLatin1String("QNetworkReplyImpl: backend error: caching was enabled after some bytes had been written")) {
    return;
  }
  if (g_previousHandler) {
    g_previousHandler(type, context, message);
  } else {
    std::fputs(qPrintable(qFormatLogMessage(type, context, message) + u'\n'), stderr);
  }
}

void InstallTrailerNoiseFilterOnce() {
  static const bool installed = [] {
    g_previousHandler = qInstallMessageHandler(DropTrailerCachingNoise);
    return true;
  }();
  (void)installed;
}

QUrl LoopbackUrl(int port, const QString& path) {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(port);
  url.setPath(path);
  return url;
}

std::optional<TrafficTotals> TotalsFromQueryStats(QByteArrayView body) {
  const auto stats = DecodeQueryStatsResponseFrame(body);
  if (!stats) return std::nullopt;
  TrafficTotals totals;
  for (const QueryStat& stat : *stats) {
    if (stat.value < 0) continue;
    for (const char* tag : kInboundTags) {
      const QString prefix = QStringLiteral("inbound>>>%1>>>traffic>>>").arg(QLatin1String(tag));
      if (stat.name == prefix + QLatin1String("downlink")) totals.rxBytes += stat.value;
      if (stat.name == prefix + QLatin1String("uplink")) totals.txBytes += stat.value;
    }
  }
  return totals;
}

std::optional<std::int64_t> NonNegativeWhole(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // Beyond 2^53 a double no longer counts bytes exactly; no session gets there.
  if (!std::isfinite(number) || number < 0 || number > 9007199254740992.0) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<TrafficTotals> TotalsFromClashConnections(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const auto download = NonNegativeWhole(object.value(QStringLiteral("downloadTotal")));
  const auto upload = NonNegativeWhole(object.value(QStringLiteral("uploadTotal")));
  if (!download || !upload) return std::nullopt;
  return TrafficTotals{*download, *upload};
}

}  // namespace

TrafficCountersReader::TrafficCountersReader(QObject* parent) : QObject(parent), network_(this) {
  InstallTrailerNoiseFilterOnce();
  // The desktop's proxy setting points at the core itself; its own endpoint is always asked directly.
  network_.setProxy(QNetworkProxy::NoProxy);
}

void TrafficCountersReader::read(const StatsEndpoint& endpoint, std::chrono::milliseconds limit,
                                 std::function<void(std::optional<TrafficTotals>)> done) {
  const bool singBox = endpoint.kind == QLatin1String(kSingBoxCore);
  QNetworkRequest request;
  request.setTransferTimeout(static_cast<int>(limit.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Nothing of it is kept: counters are read fresh, and Qt would warn about HTTP/2 answers it cannot cache.
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  QNetworkReply* reply = nullptr;
  if (singBox) {
    request.setUrl(LoopbackUrl(endpoint.port, QStringLiteral("/connections")));
    if (!endpoint.secret.isEmpty()) {
      request.setRawHeader("Authorization", "Bearer " + endpoint.secret.toUtf8());
    }
    reply = network_.get(request);
  } else {
    const char* path = endpoint.kind == QLatin1String(kXrayCore) ? kXrayQueryStatsPath : kV2rayQueryStatsPath;
    request.setUrl(LoopbackUrl(endpoint.port, QLatin1String(path)));
    // gRPC: HTTP/2 in clear text, spoken from the first byte.
    request.setAttribute(QNetworkRequest::Http2DirectAttribute, true);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/grpc"));
    request.setRawHeader("te", "trailers");
    reply = network_.post(request, EncodeQueryStatsRequestFrame(QLatin1String(kInboundPattern)));
  }
  const qint64 answerLimit = singBox ? kClashAnswerLimit : kGrpcAnswerLimit;
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, answerLimit](qint64 received, qint64) {
    if (received > answerLimit) reply->abort();
  });
  // The reply belongs to the manager, so a reader deleted meanwhile takes the callback with it.
  connect(reply, &QNetworkReply::finished, this, [reply, singBox, done = std::move(done)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
      done(std::nullopt);
      return;
    }
    // A gRPC failure may come as headers alone ("trailers-only"), with a non-zero grpc-status.
    if (!singBox && reply->hasRawHeader("grpc-status") && reply->rawHeader("grpc-status") != "0") {
      done(std::nullopt);
      return;
    }
    const QByteArray body = reply->readAll();
    done(singBox ? TotalsFromClashConnections(body) : TotalsFromQueryStats(body));
  });
}

}  // namespace vesk::linux_host
