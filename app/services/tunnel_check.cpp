#include "app/services/tunnel_check.h"

#include <QCoreApplication>

#include "app/foundation/app_error.h"
#include "app/services/http_client.h"

namespace vesk {

namespace {
constexpr char kNoAnswerWithin[] = QT_TRANSLATE_NOOP("TunnelCheck", "нет ответа за %1 с");
// The answer's body is not needed; anything past this is left unread.
constexpr qint64 kBodyLimit = 64 * 1024;
}  // namespace

QCoro::Task<std::optional<QString>> TunnelCheck::probe(QUrl url, std::chrono::milliseconds timeout,
                                                      std::optional<QNetworkProxy> proxy) {
  HttpPolicy policy;
  policy.maxBodyBytes = kBodyLimit;
  policy.proxy = std::move(proxy);
  try {
    co_await HttpClient::send("GET", std::move(url), {}, {}, timeout, policy);
  } catch (const TimeoutError&) {
    const qint64 seconds = qMax<qint64>(1, timeout.count() / 1000);
    co_return QCoreApplication::translate("TunnelCheck", kNoAnswerWithin).arg(seconds);
  } catch (const AppError& error) {
    // A too large answer is still an answer.
    if (error.message() == HttpClient::answerTooLargeText()) co_return std::nullopt;
    co_return error.message();
  }
  co_return std::nullopt;
}

QUrl TunnelCheck::urlFor(const QString& apiOrigin) {
  QString origin = apiOrigin;
  while (origin.endsWith(u'/')) origin.chop(1);
  return QUrl(origin + QLatin1String(kPath));
}

}  // namespace vesk
