/*
 * Decides by fixed rules which proxy core files to try, how to ask a file what it is and how to
 * launch it, without starting a process itself. ProxyCoreFinder walks the candidate paths in
 * order, runs the version commands chosen by file name and turns their output into a kind.
 * ProxyCoreRunArguments goes by such a kind rather than by a file name. The functions share only
 * constant tables.
 */
#include "host/linux/proxy_core.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <array>

namespace vesk::linux_host {
namespace {

constexpr std::array<const char*, 3> kCoreNames = {kXrayCore, kSingBoxCore, kV2rayCore};
constexpr std::array<const char*, 5> kProxyVariables = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "FTP_PROXY",
                                                         "NO_PROXY"};

bool IsExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

bool IsProxyCoreKind(const QString& text) {
  for (const char* name : kCoreNames) {
    if (text == QLatin1String(name)) return true;
  }
  return false;
}

QStringList ProxyCoreRunArguments(const QString& kind, const QString& configPath) {
  if (kind == QLatin1String(kXrayCore)) return {QStringLiteral("run"), QStringLiteral("-config"), configPath};
  if (kind == QLatin1String(kSingBoxCore)) return {QStringLiteral("run"), QStringLiteral("-c"), configPath};
  return {QStringLiteral("-config"), configPath};
}

std::vector<QStringList> ProxyCoreVersionArguments(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  if (name == QLatin1String(kXrayCore) || name == QLatin1String(kSingBoxCore)) return {{QStringLiteral("version")}};
  if (name == QLatin1String(kV2rayCore)) return {{QStringLiteral("-version")}};
  return {{QStringLiteral("version")}, {QStringLiteral("-version")}};
}

QString ProxyCoreKindFromVersionOutput(QByteArrayView output) {
  const QByteArrayView text = output.trimmed();
  // The word ends at the first white space, so "Xray 1.2" yields "Xray". The comparisons below are
  // exact and case-sensitive, and empty output gives an empty word that matches none of them.
  qsizetype end = 0;
  while (end < text.size() && !QChar::isSpace(static_cast<unsigned char>(text[end]))) ++end;
  const QByteArrayView word = text.first(end);
  if (word == "Xray") return QString::fromLatin1(kXrayCore);
  if (word == "sing-box") return QString::fromLatin1(kSingBoxCore);
  if (word == "V2Ray") return QString::fromLatin1(kV2rayCore);
  return {};
}

QStringList ProxyCoreCandidates(const QString& programDir, const QProcessEnvironment& environment) {
  const QString override = environment.value(QLatin1String(kProxyCoreOverrideVariable));
  // The override is returned without a check that the file exists, and a wrong value does not fall
  // back to the search.
  if (!override.isEmpty()) return {override};

  QStringList candidates;
  QSet<QString> seen;
  const auto add = [&](const QString& path) {
    // Links are resolved, so a link and its target count as one file, kept under the path met
    // first. A missing file has an empty canonical path, but the executable test keeps that out of
    // the set.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (IsExecutableFile(path) && !seen.contains(canonical)) {
      seen.insert(canonical);
      candidates << path;
    }
  };
  if (!programDir.isEmpty()) {
    for (const QString& dir : {programDir, QDir(programDir).filePath(QStringLiteral("bin"))}) {
      for (const char* name : kCoreNames) add(QDir(dir).filePath(QLatin1String(name)));
    }
  }
  // A relative PATH entry would make the search depend on the current folder.
  QStringList pathDirs = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  pathDirs.removeIf([](const QString& dir) { return QDir::isRelativePath(dir); });
  // The order of names outranks the order of PATH: with sing-box in /a and xray in /b, PATH=/a:/b
  // gives /b/xray, then /a/sing-box. Each name stops at its first executable, even one already
  // listed.
  for (const char* name : kCoreNames) {
    for (const QString& dir : pathDirs) {
      const QString path = QDir(dir).filePath(QLatin1String(name));
      if (IsExecutableFile(path)) {
        add(path);
        break;
      }
    }
  }
  return candidates;
}

QProcessEnvironment ProxyCoreEnvironment(const QProcessEnvironment& host) {
  QProcessEnvironment environment = host;
  // Must come before the inserts below, because NO_PROXY is itself in the table and would be
  // removed again.
  for (const QString& key : host.keys()) {
    const QString upper = key.toUpper();
    for (const char* variable : kProxyVariables) {
      if (upper == QLatin1String(variable)) environment.remove(key);
    }
  }
  environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
  environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
  return environment;
}

}  // namespace vesk::linux_host
