#pragma once

#include <QString>
#include <QStringList>

#include "app/services/routing_options.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {

// The options of the user's routing choices that the document commands take, as RoutingOptions.
class RoutingArguments {
 public:
  enum class Core { kSingBox, kXray };

  explicit constexpr RoutingArguments(Core core) : core_(core) {}

  // For CommandArgs: the options that take a value, and the flags.
  QStringList valueOptions() const;
  QStringList flags() const;
  // Throws UsageError for a --direct-domain that is neither NAME nor *.NAME.
  RoutingOptions read(const CommandArgs& args) const;
  // The options as the usage line shows them.
  QString usage() const;

 private:
  Core core_;
};

}  // namespace vesk::tools
