#pragma once

#include <exception>
#include <string>

namespace vesk {

// Nothing answered a method call: no handler on the channel, or the handler did not implement the method.
class MissingPluginError : public std::exception {
 public:
  MissingPluginError(const std::string& method, const std::string& channel)
      : text_("No implementation found for method " + method + " on channel " + channel) {}

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace vesk
