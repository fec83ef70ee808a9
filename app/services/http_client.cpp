#include "app/services/http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <memory>
#include <qcoro/qcorosignal.h>

#include "app/foundation/app_error.h"

namespace vesk {
namespace {

constexpr char kBadCharsetText[] = QT_TRANSLATE_NOOP("HttpClient", "Неверная кодировка ответа (%1)");
constexpr char kUnknownCharsetText[] = QT_TRANSLATE_NOOP("HttpClient", "Неизвестная кодировка ответа");
constexpr char kBodyCutShortText[] = QT_TRANSLATE_NOOP("HttpClient", "Ответ сервера оборвался");

QString translated(const char* source) { return QCoreApplication::translate("HttpClient", source); }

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

// Qt reports a 4xx or 5xx status as a reply error too; that is an answer. Everything else it reports,
// also after the status line arrived (a body cut short, a refused redirect), is a failed exchange.
bool isTransportFailure(QNetworkReply::NetworkError error, int status) {
  if (error == QNetworkReply::NoError) return false;
  if (status < 400) return true;
  const bool contentError = error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError;
  const bool serverError = error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError;
  return !(contentError || serverError || error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError);
}

QNetworkRequest::RedirectPolicy qtRedirectPolicy(RedirectRule rule) {
  return rule == RedirectRule::kSameOrigin ? QNetworkRequest::SameOriginRedirectPolicy
                                           : QNetworkRequest::NoLessSafeRedirectPolicy;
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
  if (charset == "us-ascii" || charset == "ascii") {
    for (const char c : response.body) {
      if (static_cast<unsigned char>(c) > 0x7f) {
        throw AppError(translated(kBadCharsetText).arg(QLatin1String("us-ascii")));
      }
    }
    return QString::fromLatin1(response.body);
  }
  // "locale" and "system" would read the answer in this machine's own charset.
  if (QStringConverter::encodingForName(charset.constData()) == QStringConverter::System) {
    throw AppError(translated(kUnknownCharsetText));
  }
  QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) throw AppError(translated(kUnknownCharsetText));
  QString text = decoder.decode(response.body);
  if (decoder.hasError()) throw AppError(translated(kBadCharsetText).arg(QLatin1String(decoder.name())));
  return text;
}

QString HttpClient::answerTooLargeText() { return translated(kAnswerTooLargeSource); }

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                           std::optional<std::chrono::milliseconds> timeout, HttpPolicy policy) {
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw AppError(QStringLiteral("Invalid URL: %1").arg(url.toString()));
  }
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, qtRedirectPolicy(policy.redirects));

  // A manager per request: nothing (connections, cookies, credentials) outlives the exchange. It owns the
  // reply, and both must go even when this coroutine is abandoned mid-wait.
  std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> manager(
      new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); });
  if (policy.proxy) manager->setProxy(*policy.proxy);
  QNetworkReply* reply = manager->sendCustomRequest(request, method, body);
  const auto stop = qScopeGuard([reply] {
    reply->disconnect();
    if (reply->isRunning()) reply->abort();
  });

  // Failures noticed while the answer arrives end the exchange through a queued abort: a direct one would
  // finish this coroutine inside the signal that noticed it.
  bool tooLarge = false;
  bool silent = false;
  QByteArray received;
  const auto abortSoon = [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); };
  const auto refuseIfOver = [&](qint64 size) {
    if (size <= policy.maxBodyBytes || tooLarge) return;
    tooLarge = true;
    received.clear();
    abortSoon();
  };
  QTimer idle;
  idle.setSingleShot(true);
  idle.setInterval(policy.inactivityLimit);
  QObject::connect(&idle, &QTimer::timeout, reply, [&] {
    silent = true;
    abortSoon();
  });
  const auto heard = [&] {
    if (idle.isActive()) idle.start();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
    heard();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) refuseIfOver(length.toLongLong());
  });
  QObject::connect(reply, &QNetworkReply::redirected, reply, heard);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    heard();
    if (tooLarge) return;
    received += reply->readAll();
    refuseIfOver(received.size());
  });
  if (!timeout) idle.start();

  if (!reply->isFinished()) {
    if (timeout) {
      const auto finished = co_await qCoro(reply, &QNetworkReply::finished, *timeout);
      if (!finished) throw TimeoutError(QStringLiteral("Request to %1 timed out").arg(url.host()));
    } else {
      co_await qCoro(reply, &QNetworkReply::finished);
    }
  }
  idle.stop();

  if (tooLarge) throw AppError(answerTooLargeText());
  if (silent) throw AppError(translated(kServerSilentSource));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || isTransportFailure(reply->error(), status.toInt())) throw AppError(reply->errorString());
  received += reply->readAll();
  if (received.size() > policy.maxBodyBytes) throw AppError(answerTooLargeText());
  // Qt may report a cut-off error page by its status alone: the announced length settles it. (A
  // compressed body is counted before Qt unpacks it, so only a plain one is compared.)
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && reply->rawHeader("Content-Encoding").isEmpty() && method != "HEAD" &&
      announced.toLongLong() != received.size()) {
    throw AppError(translated(kBodyCutShortText));
  }
  HttpResponse response;
  response.status = status.toInt();
  response.body = std::move(received);
  response.contentType = reply->rawHeader("Content-Type");
  co_return response;
}

}  // namespace vesk
