// The connection journal: a session's lines, then the same page with the core log shown; and an empty
// journal whose core log does not exist. Sample lines only: nothing connects.
#include <QFile>
#include <QTemporaryDir>

#include "app/screens/journal_screen.h"
#include "app/services/diagnostic_log.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

const char* const kSessionLines[] = {
    "app.start: backend http://127.0.0.1:3002",
    "session.load: start",
    "session.load: deviceId len=36",
    "session.load: subscription url len=118 start=vless://9f\u2026 end=\u2026#Vesk1",
    "session.load: sub plan=30d isActive=true expires=2027-01-03T21:00:00.000Z",
    "session.load: ok",
    "vpn.connect: tap (sub len=118 start=vless://9f\u2026 end=\u2026#Vesk1)",
    "vpn.connect: prepareVpn -> ready",
    "vpn.windows: got 2 IPv4 for bypass routes",
    "vpn.connect: startVpn done connected=true err=(none)",
    "vpn.lost: Соединение прервано: sing-box завершился (код выхода 1).",
    "vpn.reconnect: attempt 1/3 in 2000 ms",
    "vpn.connect: tap (sub len=118 start=vless://9f\u2026 end=\u2026#Vesk1)",
    "vpn.connect: prepareVpn -> ready",
    "vpn.windows: got 2 IPv4 for bypass routes",
    "vpn.connect: startVpn done connected=true err=(none)",
    "vpn.reconnect: connected",
};

const char* const kCoreLines[] = {
    "VeskVPN: sing-box stdout/stderr (native redirect; JSON log.output may duplicate)",
    "+0300 2026-12-16 10:41:07 INFO inbound/tun[tun-in]: started at VeskVPN",
    "+0300 2026-12-16 10:41:07 INFO sing-box started (0.41s)",
    "+0300 2026-12-16 10:41:09 INFO [1203] inbound/tun[tun-in]: inbound connection to 203.0.113.50:443",
    "+0300 2026-12-16 10:41:09 INFO [1203] outbound/vless[proxy]: outbound connection to example.org:443",
    "+0300 2026-12-16 10:41:12 INFO [1207] inbound/tun[tun-in]: inbound packet connection to 198.51.100.53:53",
    "+0300 2026-12-16 10:41:12 INFO [1207] outbound/direct[direct]: outbound packet connection",
    "+0300 2026-12-16 10:41:15 INFO [1211] outbound/vless[proxy]: outbound connection to news.example.net:443",
};

void logSession() {
  static bool written = false;
  if (written) return;
  written = true;
  for (const char* line : kSessionLines) DiagnosticLog::add(QString::fromUtf8(line));
}

bool render(const QString& out, const QString& suffix, QSize size) {
  DiagnosticLog::setConsoleSink([](const QByteArray&) {});
  logSession();
  QTemporaryDir dir;
  const QString coreLog = dir.filePath(QStringLiteral("veskvpn_singbox.log"));
  QFile file(coreLog);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (const char* line : kCoreLines) file.write(QByteArray(line) + "\r\n");
  file.close();

  bool ok = true;
  {
    auto w = pushed<JournalScreen>(new JournalScreen({coreLog, {}}));
    ok &= save(w.get(), out, QStringLiteral("journal") + suffix, size);
  }
  {
    auto w = pushed<JournalScreen>(new JournalScreen({coreLog, {}}),
                                   [](JournalScreen* s) { s->setCoreLogShown(true); });
    ok &= save(w.get(), out, QStringLiteral("journal_core") + suffix, size);
  }
  {
    auto w = pushed<JournalScreen>(new JournalScreen({dir.filePath(QStringLiteral("missing.log")), {}}),
                                   [](JournalScreen* s) { s->setCoreLogShown(true); });
    ok &= save(w.get(), out, QStringLiteral("journal_core_empty") + suffix, size);
  }
  return ok;
}

const bool registered = registerScenes("journal", render);

}  // namespace
}  // namespace vesk::shots
