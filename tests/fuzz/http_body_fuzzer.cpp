// Response bodies read as text under arbitrary Content-Type headers: either text comes back or AppError;
// text read as UTF-8 or Latin-1 keeps every byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/foundation/app_error.h"
#include "app/services/http_client.h"

namespace {

using vesk::AppError;
using vesk::DefaultCharset;
using vesk::HttpResponse;

void check(bool condition) {
  if (!condition) std::abort();
}

// The last charset parameter as written, lower case; empty when there is none.
QByteArray declaredCharset(const QByteArray& contentType) {
  QByteArray charset;
  const QList<QByteArray> parts = contentType.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const qsizetype eq = parts[i].indexOf('=');
    if (eq > 0 && parts[i].left(eq).trimmed().toLower() == "charset") charset = parts[i].mid(eq + 1).trimmed().toLower();
  }
  return charset;
}

void decode(const HttpResponse& response, DefaultCharset fallback) {
  try {
    const QString text = vesk::decodeBodyText(response, fallback);
    const QByteArray charset = declaredCharset(response.contentType);
    if (charset == "utf-8") {
      // Qt drops a leading byte-order mark.
      const QByteArray body = response.body.startsWith("\xef\xbb\xbf") ? response.body.mid(3) : response.body;
      check(text.toUtf8() == body);
    } else if (charset == "iso-8859-1" || charset == "us-ascii") {
      check(text.size() == response.body.size());
    }
  } catch (const AppError&) {
  }
}

}  // namespace

// The first line is the Content-Type header, the rest the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype newline = input.indexOf('\n');
  HttpResponse response;
  response.status = 200;
  response.contentType = newline < 0 ? QByteArray() : input.left(newline);
  response.body = newline < 0 ? input : input.mid(newline + 1);
  decode(response, DefaultCharset::kLatin1);
  decode(response, DefaultCharset::kUtf8ForJsonType);
  return 0;
}
