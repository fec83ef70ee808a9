#include "app/services/log_redaction.h"

#include <QRegularExpression>

#include "app/services/diagnostic_log.h"

namespace vesk {
namespace {

using Option = QRegularExpression::PatternOption;

// A whole share link is described the way the diagnostic log describes a subscription string.
const QRegularExpression& vlessLink() {
  static const QRegularExpression re(QStringLiteral(R"(vless://[^\s"'<>]+)"), Option::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& uuid() {
  static const QRegularExpression re(
      QStringLiteral(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
      Option::CaseInsensitiveOption);
  return re;
}

// "scheme://user:password@" and "scheme://user@": the address keeps its host and port.
const QRegularExpression& userInfo() {
  static const QRegularExpression re(QStringLiteral(R"(([a-z][a-z0-9+.\-]*://)[^\s/@"']+@)"),
                                     Option::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& bearer() {
  static const QRegularExpression re(QStringLiteral(R"((\bbearer\s+)[^\s"',]+)"), Option::CaseInsensitiveOption);
  return re;
}

// password=..., "pass": "...", token: ..., uuid=... as a log line or a JSON fragment writes them.
const QRegularExpression& secretField() {
  static const QRegularExpression re(
      QStringLiteral(R"((\b(?:password|passwd|pass|token|secret|uuid|username|user)\b"?\s*[:=]\s*"?)[^\s"',&}]+)"),
      Option::CaseInsensitiveOption);
  return re;
}

}  // namespace

QString LogRedaction::redactLine(const QString& line) {
  const QString mask = QString::fromLatin1(kMask);
  QString out;
  out.reserve(line.size());
  qsizetype from = 0;
  for (auto it = vlessLink().globalMatch(line); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(line).mid(from, m.capturedStart() - from);
    out += QStringLiteral("vless-link(") + DiagnosticLog::redactUrl(m.captured()) + u')';
    from = m.capturedEnd();
  }
  out += QStringView(line).mid(from);
  out.replace(uuid(), mask);
  out.replace(userInfo(), QStringLiteral("\\1") + mask + u'@');
  out.replace(bearer(), QStringLiteral("\\1") + mask);
  out.replace(secretField(), QStringLiteral("\\1") + mask);
  return out;
}

}  // namespace vesk
