#pragma once

#include <QByteArray>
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

// How a body without a declared charset is read.
enum class DefaultCharset {
  kLatin1,           // every media type
  kUtf8ForJsonType,  // UTF-8 for a JSON media type, Latin-1 for the rest
};

// The body as text in the charset the response declares. Throws AppError when the bytes are not valid in
// that charset or the charset is unknown.
QString decodeBodyText(const HttpResponse& response, DefaultCharset fallback);

// One HTTP request on the calling thread's event loop. Headers go out in the given order. A time limit
// covers the whole exchange; when it runs out the request is abandoned and TimeoutError is thrown.
// Network failures throw AppError with Qt's text; any status is a normal answer.
class HttpClient {
 public:
  static QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
};

}  // namespace vesk
