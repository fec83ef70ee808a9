#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

namespace vesk {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
  int status = 0;
  QByteArray body;
  QByteArray contentType;  // the raw Content-Type header, empty when absent
};

// Largest backend answer and largest subscription document accepted.
inline constexpr qint64 kBackendAnswerLimit = 4 * 1024 * 1024;
inline constexpr qint64 kSubscriptionBodyLimit = 8 * 1024 * 1024;
// A request without a time limit of its own gives up after this long without a byte from the server.
inline constexpr std::chrono::milliseconds kInactivityLimit = std::chrono::seconds(30);

// Texts of the failures the client detects itself, in Russian; they are thrown in the interface's language.
inline constexpr char kAnswerTooLargeSource[] =
    QT_TRANSLATE_NOOP("HttpClient", "Ответ сервера слишком большой");
inline constexpr char kServerSilentSource[] = QT_TRANSLATE_NOOP("HttpClient", "Сервер не отвечает");
inline const QString kAnswerTooLargeText = QString::fromUtf8(kAnswerTooLargeSource);
inline const QString kServerSilentText = QString::fromUtf8(kServerSilentSource);

// Where a request may follow a redirect.
enum class RedirectRule {
  kSameOrigin,   // same scheme, host and port only: every request that carries the session token
  kNoDowngrade,  // any http or https address, never from https to http
};

struct HttpPolicy {
  qint64 maxBodyBytes = kBackendAnswerLimit;
  // Applies only to a request without a whole-exchange time limit.
  std::chrono::milliseconds inactivityLimit = kInactivityLimit;
  RedirectRule redirects = RedirectRule::kSameOrigin;
  // Sent through this proxy instead of the application's own setting.
  std::optional<QNetworkProxy> proxy;
};

// How a body without a declared charset is read.
enum class DefaultCharset {
  kLatin1,           // every media type
  kUtf8ForJsonType,  // UTF-8 for a JSON media type, Latin-1 for the rest
};

// The body as text in the charset the response declares. UTF-8, US-ASCII and Latin-1 are always known;
// other names (windows-1251, KOI8-R, ...) go through Qt's converters, which know them only when Qt is
// built with ICU. Throws AppError when the bytes are not valid in that charset, when Qt does not know it,
// and for "locale" or "system" (this machine's own charset).
QString decodeBodyText(const HttpResponse& response, DefaultCharset fallback);

// One HTTP request on the calling thread's event loop, on a network manager of its own (no cookies, no
// connections or credentials shared with any other request). Headers go out in the given order.
// A time limit covers the whole exchange; when it runs out the request is abandoned and TimeoutError is
// thrown. Any status is a normal answer; every transport failure, also after the status line (a body cut
// short), throws AppError with Qt's text, and so do an answer over the size limit and a silent server.
class HttpClient {
 public:
  static QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                        HttpPolicy policy = {});

  // The failure of an answer over the size limit, as send() throws it.
  static QString answerTooLargeText();
};

}  // namespace vesk
