#include "app/services/log_redaction.h"

#include <gtest/gtest.h>

#include "app/services/diagnostic_log.h"

namespace vesk {
namespace {

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

TEST(LogRedactionTest, MasksSecretsAndKeepsTheRest) {
  const QString link = QStringLiteral("vless://%1@203.0.113.7:443?security=reality&sni=example.org#Vesk").arg(kId);
  const struct {
    QString line;
    QString expected;
  } cases[] = {
      {QStringLiteral("INFO outbound/vless[proxy]: outbound connection to example.org:443"),
       QStringLiteral("INFO outbound/vless[proxy]: outbound connection to example.org:443")},
      {QStringLiteral("FATAL invalid uuid %1 in outbound").arg(QString::fromLatin1(kId).toUpper()),
       QStringLiteral("FATAL invalid uuid *** in outbound")},
      {QStringLiteral("parse %1 failed").arg(link),
       QStringLiteral("parse vless-link(%1) failed").arg(DiagnosticLog::redactUrl(link))},
      {QStringLiteral("dial socks5://Ab3dEf6hIj9kLm0n:Qr5tUv8xYz1bCd4e@192.0.2.10:10808 refused"),
       QStringLiteral("dial socks5://***@192.0.2.10:10808 refused")},
      {QStringLiteral("Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig"),
       QStringLiteral("Authorization: Bearer ***")},
      {QStringLiteral(R"({"user": "Ab3dEf6hIj9kLm0n", "pass": "Qr5tUv8xYz1bCd4e", "port": 10808})"),
       QStringLiteral(R"({"user": "***", "pass": "***", "port": 10808})")},
      {QStringLiteral("login password=hunter2 token=abc&next=1"), QStringLiteral("login password=*** token=***&next=1")},
      // Words that merely contain a key are left alone.
      {QStringLiteral("bypass=on superuser mode"), QStringLiteral("bypass=on superuser mode")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogRedaction::redactLine(c.line), c.expected) << c.line.toStdString();
  }
}

}  // namespace
}  // namespace vesk
