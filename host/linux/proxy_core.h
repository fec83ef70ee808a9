#pragma once

// The proxy cores the host can run: where they are looked for, how each names itself and how each is
// started with a document.

#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::linux_host {

inline constexpr char kXrayCore[] = "xray";
inline constexpr char kSingBoxCore[] = "sing-box";
inline constexpr char kV2rayCore[] = "v2ray";
// Names a core file to use instead of searching (tests, demos).
inline constexpr char kProxyCoreOverrideVariable[] = "VESK_PROXY_CORE";

struct ProxyCore {
  QString kind;  // kXrayCore, kSingBoxCore or kV2rayCore
  QString path;
};

bool IsProxyCoreKind(const QString& text);

// `xray run -config FILE`, `sing-box run -c FILE`, `v2ray -config FILE`.
QStringList ProxyCoreRunArguments(const QString& kind, const QString& configPath);

// The version commands to try on a core file, by its name: `xray version`, `sing-box version`,
// `v2ray -version` (v2ray 4.34 takes `version` for a document on standard input); a file of another
// name (an override) gets `version`, then `-version`.
std::vector<QStringList> ProxyCoreVersionArguments(const QString& path);

// The kind named by the first word of a version command's output ("Xray", "sing-box", "V2Ray"); empty
// for anything else.
QString ProxyCoreKindFromVersionOutput(QByteArrayView output);

// The files to identify, in order: the override alone when set; otherwise xray, sing-box, v2ray beside
// the program, then in its bin/ folder, then each name on PATH (absolute entries only).
QStringList ProxyCoreCandidates(const QString& programDir, const QProcessEnvironment& environment);

// The host's environment for a core: every proxy variable (any letter case) removed, so that the core
// never sends its own traffic through the proxy it serves, and NO_PROXY=* / no_proxy=* added.
QProcessEnvironment ProxyCoreEnvironment(const QProcessEnvironment& host);

}  // namespace vesk::linux_host
