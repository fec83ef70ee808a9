#include "tools/vesk_config/command.h"

#include <cstdio>

namespace vesk::tools {

CommandArgs::CommandArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (!arg.startsWith(QStringLiteral("--"))) {
      positional_.append(arg);
      continue;
    }
    if (flags.contains(arg)) {
      options_[arg];
      continue;
    }
    if (!valueOptions.contains(arg)) throw UsageError{QStringLiteral("unknown option %1").arg(arg)};
    if (i + 1 >= args.size()) throw UsageError{QStringLiteral("%1 needs a value").arg(arg)};
    options_[arg].append(args[++i]);
  }
}

QString CommandArgs::value(const QString& option, const QString& fallback) const {
  const auto found = options_.find(option);
  return found == options_.end() ? fallback : found->second.back();
}

QStringList CommandArgs::values(const QString& option) const {
  const auto found = options_.find(option);
  return found == options_.end() ? QStringList() : found->second;
}

void writeOut(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

void writeErr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace vesk::tools
