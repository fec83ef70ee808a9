#include "app/services/proxy_endpoints.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <array>

#include "app/foundation/app_error.h"

namespace vesk {

ProxyEndpoints ProxyEndpoints::pickFree() {
  // Listening on all three at once keeps the system from handing out one port twice.
  std::array<QTcpServer, 3> holders;
  for (QTcpServer& holder : holders) {
    if (!holder.listen(QHostAddress(QString::fromLatin1(kListenAddress)), 0)) {
      throw AppError(
          QCoreApplication::translate("ProxyEndpoints", "Не удалось выбрать свободный порт для прокси: ") +
          holder.errorString());
    }
  }
  ProxyEndpoints endpoints;
  endpoints.httpPort = holders[0].serverPort();
  endpoints.socksPort = holders[1].serverPort();
  endpoints.statsPort = holders[2].serverPort();

  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < kStatsSecretLength; ++i) {
    endpoints.statsSecret += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(quint32(sizeof(kAlphabet) - 1))]);
  }
  return endpoints;
}

QString ProxyEndpoints::httpAddress() const {
  return QStringLiteral("%1:%2").arg(QLatin1String(kListenAddress)).arg(httpPort);
}

}  // namespace vesk
