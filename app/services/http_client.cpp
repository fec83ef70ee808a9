#include "app/services/http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <qcoro/qcorosignal.h>

#include "app/app_error.h"

namespace vesk {
namespace {

QNetworkAccessManager& networkManager() {
  // One manager per process, owned by the application object so it dies with the event loop.
  static QPointer<QNetworkAccessManager> manager;
  if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
  return *manager;
}

struct MediaType {
  QByteArray type;  // "application/json", lower case
  std::optional<QByteArray> charset;
};

MediaType parseContentType(const QByteArray& header) {
  MediaType result;
  const QList<QByteArray> parts = header.split(';');
  if (parts.isEmpty()) return result;
  result.type = parts.front().trimmed().toLower();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype eq = parameter.indexOf('=');
    if (eq <= 0) continue;
    if (parameter.left(eq).trimmed().toLower() != "charset") continue;
    QByteArray value = parameter.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    result.charset = value.toLower();
  }
  return result;
}

bool isJsonMediaType(const QByteArray& type) { return type == "application/json" || type.endsWith("+json"); }

QString decodeStrict(const QByteArray& bytes, QStringDecoder::Encoding encoding, const char* name) {
  QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw AppError(QStringLiteral("Неверная кодировка ответа (%1)").arg(QLatin1String(name)));
  return text;
}

}  // namespace

QString decodeBodyText(const HttpResponse& response, DefaultCharset fallback) {
  const MediaType media = parseContentType(response.contentType);
  QByteArray charset;
  if (media.charset) {
    charset = *media.charset;
  } else if (fallback == DefaultCharset::kUtf8ForJsonType && isJsonMediaType(media.type)) {
    charset = "utf-8";
  } else {
    charset = "iso-8859-1";
  }
  if (charset == "utf-8" || charset == "utf8") return decodeStrict(response.body, QStringDecoder::Utf8, "utf-8");
  if (charset == "us-ascii" || charset == "ascii") {
    for (const char c : response.body) {
      if (static_cast<unsigned char>(c) > 0x7f) throw AppError(QStringLiteral("Неверная кодировка ответа (us-ascii)"));
    }
    return QString::fromLatin1(response.body);
  }
  // Latin-1 and every charset this client does not know: one character per byte.
  return QString::fromLatin1(response.body);
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                           std::optional<std::chrono::milliseconds> timeout) {
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw AppError(QStringLiteral("Invalid URL: %1").arg(url.toString()));
  }
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

  QNetworkReply* reply = networkManager().sendCustomRequest(request, method, body);
  // The reply must go even when this coroutine is abandoned mid-wait.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
    r->disconnect();
    if (r->isRunning()) r->abort();
    r->deleteLater();
  });

  if (!reply->isFinished()) {
    if (timeout) {
      const auto finished = co_await qCoro(reply, &QNetworkReply::finished, *timeout);
      if (!finished) throw TimeoutError(QStringLiteral("Request to %1 timed out").arg(url.host()));
    } else {
      co_await qCoro(reply, &QNetworkReply::finished);
    }
  }

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw AppError(reply->errorString());
  HttpResponse response;
  response.status = status.toInt();
  response.body = reply->readAll();
  response.contentType = reply->rawHeader("Content-Type");
  co_return response;
}

}  // namespace vesk
