#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "app/services/proxy_cores.h"
#include "app/services/server_resolver.h"
#include "app/services/singbox_config.h"
#include "app/services/vpn_service.h"

namespace vesk::testing {

// The connection service's surroundings in a test: documents in `tempDir`, the program in `programDir`,
// and the resolver chain with `settings` (owned by the caller, alive while the environment is set).
inline VpnService::Environment vpnEnvironment(const QString& tempDir, const QString& programDir,
                                              const ResolverSettings* settings) {
  VpnService::Environment env;
  env.tempDir = [tempDir] { return tempDir; };
  env.programDir = programDir;
  env.resolveServerIpv4s = [settings](QString subscription) {
    return ServerResolver::resolveAllVlessServerIpv4s(std::move(subscription), *settings);
  };
  env.lanIpv4ForSocks = [settings] { return ServerResolver::windowsLanIpv4ForSocks(*settings); };
  return env;
}

// As above, without any lookup: every link's server is `server` and there is no LAN address.
inline VpnService::Environment offlineVpnEnvironment(const QString& tempDir, const QString& programDir,
                                                     const QString& server) {
  VpnService::Environment env;
  env.tempDir = [tempDir] { return tempDir; };
  env.programDir = programDir;
  env.resolveServerIpv4s = [server](QString) -> QCoro::Task<QStringList> { co_return QStringList{server}; };
  env.lanIpv4ForSocks = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  return env;
}

// bin/sing-box beside the program: the application then takes the sing-box road for links it can carry.
inline void installSingBox(const QString& programDir) {
  ASSERT_TRUE(QDir(programDir).mkpath(QString::fromLatin1(ProxyCores::kBinFolder)));
  QFile core(SingboxConfig::singBoxPath(programDir));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
}

}  // namespace vesk::testing
